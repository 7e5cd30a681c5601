# Bringing a rule and a compute group made outside Terraform under its
# management with `import` blocks (Terraform 1.5 and later). Either write the
# resources by hand, as below, and run `terraform plan`: it shows the two
# imports and no other change once the configuration matches what the service
# holds. Or leave the resource blocks out and let Terraform write them:
#
#   terraform plan -generate-config-out=generated.tf
#
# then set `account_identifier` in the generated compute group (the service
# never returns it) and run `terraform apply`.
#
# The ids below are those of the sample objects that a local service-standin
# started with `--seed standin/testdata/seed.json` holds. Those samples keep a
# filter text and a provider name in forms the service itself does not write,
# so there the plan also shows `filter` and `aws` as in-place updates:
#
#   terraform plan -var api_url=http://127.0.0.1:PORT -var token=KEY \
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

provider "marlock-rvo" {
  api_url            = var.api_url
  token              = var.token
  account_identifier = var.account_identifier
}

# A rule is imported by its number.
import {
  to = marlock-rvo_slumberwatch_rule.web
  id = "41"
}

resource "marlock-rvo_slumberwatch_rule" "web" {
  name             = "web-frontend"
  kind             = "instance"
  cloud_account_id = "123456789012"
  idle_time_mins   = 30
  custom_domains   = "app.example.com"
  load_balancer    = "lb-1.example.com"

  filter {
    resource_id = "i-0abc"
  }
}

# A compute group by its organisation and its identifier; the resource type
# is not named after the provider, so both blocks name it.
import {
  provider = marlock-rvo
  to       = qz_compute_group.workers
  id       = "12/cg-seeded"
}

resource "qz_compute_group" "workers" {
  provider = marlock-rvo

  name               = "batch-workers"
  cloud_provider     = "aws"
  account_identifier = 1
  cloud_account_id   = 1
  org_id             = 12
  region             = "us-east-1"
  vpc                = "vpc-0a1b"
  platform           = "linux"
  stateful           = false
  enable_public_ip   = false
  instance_types     = ["m5.large"]
  tags = {
    team = "batch"
  }

  capacity {
    min      = 0
    max      = 4
    desired  = 1
    ondemand = 1
    spot     = 3
  }

  aws {
    ami             = "ami-0123"
    security_groups = []
    subnets = {
      "us-east-1a" = "subnet-1"
    }
  }
}
