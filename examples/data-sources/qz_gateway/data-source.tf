# Every slumberwatch rule of the configured account. The type name does not
# start with the provider's local name, so the block names its provider.
data "qz_gateway" "all" {
  provider = marlock-rvo
}

output "rule_names" {
  value = [for g in data.qz_gateway.all.gateways : g.name]
}
