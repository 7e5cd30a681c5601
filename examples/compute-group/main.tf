# Creates one compute group of on-demand and spot machines on AWS.
#
# The resource's type name does not start with the provider's local name, so
# the block names its provider explicitly.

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

variable "org_id" {
  type    = number
  default = 1
}

provider "marlock-rvo" {
  token              = var.token
  api_url            = var.api_url
  account_identifier = var.account_identifier
}

resource "qz_compute_group" "workers" {
  provider = marlock-rvo

  name               = "workers"
  cloud_provider     = "aws"
  account_identifier = 1
  cloud_account_id   = 42
  org_id             = var.org_id
  region             = "us-east-1"
  vpc                = "vpc-0a1b2c3d"
  platform           = "linux"
  stateful           = false
  enable_public_ip   = true
  instance_types     = ["m5.large", "m5a.large", "c5.large"]

  capacity {
    min      = 1
    max      = 10
    desired  = 4
    ondemand = 1
    spot     = 3
  }

  scripts {
    userdata         = "#!/bin/sh\necho ready\n"
    interrupt_script = "#!/bin/sh\nsystemctl stop app\n"
  }

  aws {
    ami             = "ami-0123456789abcdef0"
    key_name        = "ops"
    security_groups = ["sg-0a1b2c3d", "sg-4e5f6a7b"]
    subnets = {
      "us-east-1b" = "subnet-4e5f6a7b"
      "us-east-1a" = "subnet-0a1b2c3d"
    }

    volume {
      device_name = "/dev/xvda"
      ebs {
        size        = 50
        volume_type = "gp3"
      }
    }

    volume {
      device_name = "/dev/xvdb"
    }
  }

  tags = {
    team = "platform"
  }
}

output "compute_group_id" {
  value = qz_compute_group.workers.id
}
