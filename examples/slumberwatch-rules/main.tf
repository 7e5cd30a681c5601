# One slumberwatch rule of each kind. With a local service-standin:
#
#   terraform apply -var api_url=http://127.0.0.1:PORT -var token=KEY \
#     -var account_identifier=acct-1

terraform {
  required_providers {
    marlock-rvo = {
      source = "marlock/marlock-rvo"
    }
  }
}

variable "api_url" {
  type    = string
  default = null # the provider's default API base URL
}

variable "token" {
  type      = string
  sensitive = true
}

variable "account_identifier" {
  type = string
}

variable "idle_time_mins" {
  type    = number
  default = 30
}

provider "marlock-rvo" {
  token              = var.token
  api_url            = var.api_url
  account_identifier = var.account_identifier
}

# Instances picked by id, with the default port rule (HTTP 80 to 80).
resource "marlock-rvo_slumberwatch_rule" "by_id" {
  name             = "web-by-id"
  kind             = "instance"
  cloud_account_id = "cloud-1"
  idle_time_mins   = var.idle_time_mins

  filter {
    resource_id = "i-0abc123"
  }
}

# Instances picked by tags, with a port rule of their own.
resource "marlock-rvo_slumberwatch_rule" "by_tags" {
  name             = "web-by-tags"
  kind             = "instance"
  cloud_account_id = "cloud-1"

  filter {
    tag {
      key   = "env"
      value = "staging"
    }
    tag {
      key   = "Name"
      value = "web"
    }
  }

  routing {
    source_protocol = "https"
    target_protocol = "http"
    source_port     = 443
    target_port     = 8080
    action          = ""
  }

  health {
    protocol         = "http"
    path             = "/healthz"
    port             = 8080
    timeout          = 5
    status_code_from = 200
    status_code_to   = 299
  }
}

# A scaling group, woken by traffic on its target group.
resource "marlock-rvo_slumberwatch_rule" "workers" {
  name             = "workers"
  kind             = "clusters"
  cloud_account_id = "cloud-1"

  scaling_group {
    name   = "workers-asg"
    region = "eu-west-1"
    capacity {
      desired = 2
      min     = 1
      max     = 4
    }
    target_group {
      id       = "tg-1"
      port     = 80
      protocol = "HTTP"
    }
  }
}

# A container service, started again with two tasks.
resource "marlock-rvo_slumberwatch_rule" "api" {
  name             = "api"
  kind             = "containers"
  cloud_account_id = "cloud-1"

  container {
    cluster    = "arn:aws:ecs:eu-west-1:123456789012:cluster/main"
    service    = "arn:aws:ecs:eu-west-1:123456789012:service/main/api"
    region     = "eu-west-1"
    task_count = 2
  }

  # Start after the workers.
  depends {
    id = tonumber(marlock-rvo_slumberwatch_rule.workers.id)
  }
}

# A database.
resource "marlock-rvo_slumberwatch_rule" "reports" {
  name             = "reports-db"
  kind             = "database"
  cloud_account_id = "cloud-1"

  database {
    id     = "reports"
    region = "eu-west-1"
  }
}

output "rule_ids" {
  value = {
    by_id   = marlock-rvo_slumberwatch_rule.by_id.id
    by_tags = marlock-rvo_slumberwatch_rule.by_tags.id
    workers = marlock-rvo_slumberwatch_rule.workers.id
    api     = marlock-rvo_slumberwatch_rule.api.id
    reports = marlock-rvo_slumberwatch_rule.reports.id
  }
}
