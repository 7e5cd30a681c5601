# Bringing a rule and a compute group made outside Terraform under its
# management with `import` blocks (Terraform 1.5 and later). Either write the
# resources by hand, as below, and run `terraform plan`, or leave the resource
# blocks out and let Terraform write them:
#
#   terraform plan -generate-config-out=generated.tf
#
# then set `account_identifier` in the generated compute group (the service
# never returns it) and run `terraform apply`.
#
# The ids below are those of the sample objects that a local service-standin
# started with `--seed standin/testdata/seed.json` holds:
#
#   terraform plan -var api_url=http://127.0.0.1:PORT -var token=KEY \
#     -var account_identifier=acct-1
#
# There the first plan shows the two imports and two in-place updates:
#
#   - marlock-rvo_slumberwatch_rule.web: `filter` gains `resource_id =
#     "i-0abc"`. The sample keeps its filter text as a `[filter]` table, a form
#     the service itself never writes, and the provider reads no instance id
#     from it.
#   - qz_compute_group.workers: `account_identifier = 1` is added, as after
#     every import of a group, since the service never returns it; and the
#     `aws` block is added, since the sample names its cloud `aws` where the
#     service writes `AWS`, and the provider reads AWS settings only from a
#     group the service marks as AWS.
#
# `terraform apply` then sends both objects as configured, and the next plan
# shows no changes. Against your own service, a configuration that matches
# what it holds plans the imports, and `account_identifier` for each group,
# and nothing else.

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
