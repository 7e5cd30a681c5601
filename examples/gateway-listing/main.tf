# Lists the slumberwatch rules of an account.
#
# The data source's type name does not start with the provider's local name,
# so the block names its provider explicitly.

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
  token              = var.token
  api_url            = var.api_url
  account_identifier = var.account_identifier
}

data "qz_gateway" "all" {
  provider = marlock-rvo
}

output "rule_names" {
  value = [for g in data.qz_gateway.all.gateways : g.name]
}

output "rules" {
  value = data.qz_gateway.all.gateways
}
