#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the service
# stand-in with a few sample rules, and runs a provider session through the
# plugin process as Terraform would (configure the provider, read
# qz_gateway), printing what it read. When `terraform` is on the PATH, it
# then installs the provider into a local filesystem mirror and runs
# examples/gateway-listing with Terraform against the same stand-in, to show
# the listing as a user sees it, and examples/slumberwatch-rules: one rule of
# each kind created, the plan converging ("No changes", also after a
# refresh), one attribute updated in place, and the rules destroyed; then it
# creates, shows and destroys the group of examples/compute-group. Checking
# these runs in depth is the acceptance tests' job (pkg/tf/acceptance,
# `scripts/test.sh acceptance`), not this script's.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
./scripts/setup.sh

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-2}" --target terraform-provider-marlock-rvo service-standin gateway-session

work=$(mktemp -d)
standin_pid=
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

key=demo-key
account=acct-1
"$build/standin/service-standin" --port 0 --api-key "$key" --seed standin/testdata/seed.json \
  >"$work/standin.out" 2>"$work/standin.err" &
standin_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/standin.out" 2>/dev/null && break
  sleep 0.1
done
api_url=$(sed -n 's/^listening on //p' "$work/standin.out" | head -n 1)
if [ -z "$api_url" ]; then
  echo "the service stand-in did not start:" >&2
  cat "$work/standin.err" >&2
  exit 1
fi
echo "== service stand-in listening on $api_url (account $account)"

echo "== provider session through the plugin process"
"$build/tools/gateway-session" "$build/terraform-provider-marlock-rvo" "$api_url" "$key" "$account"

if ! command -v terraform >/dev/null 2>&1; then
  echo "== terraform is not on the PATH; skipping the Terraform run of examples/gateway-listing"
  exit 0
fi

echo "== terraform: examples/gateway-listing with the provider from a local filesystem mirror"
version=$(sed -n 's/^project([^)]*VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
host=$(sed -n 's/^PROVIDER_REGISTRY_HOST:STRING=//p' "$build/CMakeCache.txt")
namespace=$(sed -n 's/^PROVIDER_NAMESPACE:STRING=//p' "$build/CMakeCache.txt")
case "$(uname -m)" in
  x86_64) platform=linux_amd64 ;;
  aarch64) platform=linux_arm64 ;;
  *) platform="linux_$(uname -m)" ;;
esac
mirror="$work/mirror/$host/$namespace/marlock-rvo/$version/$platform"
mkdir -p "$mirror"
cp "$build/terraform-provider-marlock-rvo" "$mirror/terraform-provider-marlock-rvo_v$version"
cat >"$work/terraform.rc" <<RC
provider_installation {
  filesystem_mirror {
    path    = "$work/mirror"
    include = ["$host/$namespace/marlock-rvo"]
  }
  direct {
    exclude = ["$host/$namespace/marlock-rvo"]
  }
}
RC
cp -r examples/gateway-listing "$work/config"
sed -i "s|source = \"marlock/marlock-rvo\"|source = \"$host/$namespace/marlock-rvo\"|" "$work/config/main.tf"
export TF_CLI_CONFIG_FILE="$work/terraform.rc" TF_IN_AUTOMATION=1 TF_INPUT=0
tf() { terraform -chdir="$work/config" "$@"; }
tf init -no-color >/dev/null
tf apply -no-color -auto-approve \
  -var "token=$key" -var "api_url=$api_url" -var "account_identifier=$account" | sed -n '/^Outputs:/,$p'
echo "== done: $root/examples/gateway-listing ran against the stand-in"

echo "== terraform: examples/slumberwatch-rules: create, plan, update, destroy"
cp -r examples/slumberwatch-rules "$work/rules"
sed -i "s|source = \"marlock/marlock-rvo\"|source = \"$host/$namespace/marlock-rvo\"|" "$work/rules/main.tf"
rules() { terraform -chdir="$work/rules" "$@"; }
rule_vars=(-var "token=$key" -var "api_url=$api_url" -var "account_identifier=$account")
rules init -no-color >/dev/null
rules apply -no-color -auto-approve "${rule_vars[@]}" | grep -E '^(Apply complete|marlock-rvo_slumberwatch_rule\.[a-z_]+: Creation complete)'
# A configuration that converges: the plan right after the apply, and after
# a refresh, has nothing to do (exit code 0, not 2).
rules plan -no-color -detailed-exitcode "${rule_vars[@]}" | grep -E '^No changes'
rules apply -no-color -auto-approve -refresh-only "${rule_vars[@]}" >/dev/null
rules plan -no-color -detailed-exitcode "${rule_vars[@]}" | grep -E '^No changes'
rules apply -no-color -auto-approve "${rule_vars[@]}" -var idle_time_mins=45 |
  grep -E '(~ idle_time_mins|^Apply complete)'
rules destroy -no-color -auto-approve "${rule_vars[@]}" -var idle_time_mins=45 | grep -E '^Destroy complete'
echo "== done: $root/examples/slumberwatch-rules ran against the stand-in"

echo "== terraform: examples/compute-group: create, show, destroy"
cp -r examples/compute-group "$work/compute-group"
sed -i "s|source = \"marlock/marlock-rvo\"|source = \"$host/$namespace/marlock-rvo\"|" \
  "$work/compute-group/main.tf"
cg() { terraform -chdir="$work/compute-group" "$@"; }
cg_vars=(-var "token=$key" -var "api_url=$api_url" -var "account_identifier=$account")
cg init -no-color >/dev/null
cg apply -no-color -auto-approve "${cg_vars[@]}" | sed -n '/^Apply complete/,$p'
cg show -no-color
cg destroy -no-color -auto-approve "${cg_vars[@]}" | tail -n 1
echo "== done: $root/examples/compute-group ran against the stand-in"
