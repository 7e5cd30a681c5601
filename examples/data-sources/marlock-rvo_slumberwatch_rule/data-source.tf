# A rule made elsewhere, by its name; `id` would look it up by its number
# instead (exactly one of the two).
data "marlock-rvo_slumberwatch_rule" "web" {
  name = "web-frontend"
}

# A new rule that starts after it.
resource "marlock-rvo_slumberwatch_rule" "api" {
  name             = "api"
  kind             = "instance"
  cloud_account_id = data.marlock-rvo_slumberwatch_rule.web.cloud_account_id

  filter {
    resource_id = "i-0def"
  }

  depends {
    id = data.marlock-rvo_slumberwatch_rule.web.id
  }
}
