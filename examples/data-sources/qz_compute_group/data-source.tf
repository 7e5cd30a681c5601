# A compute group made elsewhere, by its organisation and id. The type name
# does not start with the provider's local name, so the block names its
# provider.
data "qz_compute_group" "batch" {
  provider = marlock-rvo
  org_id   = 12
  id       = "cg-seeded"
}

output "batch_capacity" {
  value = data.qz_compute_group.batch.capacity[0].max
}
