resource "marlock-rvo_slumberwatch_rule" "web" {
  name             = "web"
  kind             = "instance"
  cloud_account_id = "cloud-1"
  idle_time_mins   = 30

  filter {
    tag {
      key   = "env"
      value = "staging"
    }
  }

  routing {
    source_protocol = "http"
    target_protocol = "http"
    source_port     = 80
    target_port     = 8080
    action          = "forward"
  }
}
