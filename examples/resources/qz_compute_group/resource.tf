resource "qz_compute_group" "workers" {
  provider = marlock-rvo

  name               = "workers"
  cloud_provider     = "aws"
  account_identifier = 1
  cloud_account_id   = 42
  org_id             = 1
  region             = "us-east-1"
  vpc                = "vpc-0a1b2c3d"
  platform           = "linux"
  stateful           = false
  enable_public_ip   = true
  instance_types     = ["m5.large", "m5a.large"]

  capacity {
    min      = 1
    max      = 10
    desired  = 2
    ondemand = 1
    spot     = 1
  }

  aws {
    ami             = "ami-0123456789abcdef0"
    key_name        = "ops"
    security_groups = ["sg-0a1b2c3d"]
    subnets = {
      "us-east-1a" = "subnet-0a1b2c3d"
      "us-east-1b" = "subnet-4e5f6a7b"
    }

    volume {
      device_name = "/dev/xvda"
      ebs {
        size        = 50
        volume_type = "gp3"
      }
    }
  }

  tags = {
    team = "platform"
  }
}
