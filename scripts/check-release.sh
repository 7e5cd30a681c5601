#!/usr/bin/env bash
# check-release.sh
#
# Makes a release of the project's version with a throw-away GPG key
# (scripts/release.sh) and checks it as its users' tools will: the archives'
# layout, the checksums and their signature, the executables' links and the
# ARM64 one under qemu-user, and a real `terraform init` from a filesystem
# mirror in the packed layout (the zip files themselves), without the network,
# followed by a plan of every configuration in examples/ against the service
# stand-in. The x86-64 executable then runs in otherwise empty roots, one
# per distribution's trust-store layout, driven by a real Terraform against
# the HTTPS stand-in (as root: chroot; else a user namespace). When the
# Windows build exists (build-windows/), the release holds
# its archive too, and the checks of layout, checksums and lock hashes cover
# it. Prints one line per check and "N passed, N failed" at the end;
# exits 1 when a check failed.
#
# Needs the normal build (BUILD_DIR, default build/) for the stand-in and the
# end-to-end tests, terraform on the PATH, and strace.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD_DIR:-build}
name=terraform-provider-marlock-rvo
version=$(sed -n 's/^project([^)]*VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
prefix=${name}_${version}
dist=$root/dist

work=$(mktemp -d)
standin_pid=
cleanup() {
  if [ -n "$standin_pid" ]; then kill "$standin_pid" 2>/dev/null; wait "$standin_pid" 2>/dev/null; fi
  # The agent that gpg started for the throw-away keyring.
  [ -d "$work/gnupg" ] && GNUPGHOME=$work/gnupg gpgconf --kill gpg-agent 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
# check DESCRIPTION COMMAND...: runs COMMAND, shows its output when it fails.
check() {
  local description=$1; shift
  local started=$SECONDS
  if "$@" >"$work/check.log" 2>&1; then
    passed=$((passed + 1))
    echo "ok   $description ($((SECONDS - started)) s)"
  else
    failed=$((failed + 1))
    echo "FAIL $description"
    sed 's/^/     | /' "$work/check.log" | tail -n 40
  fi
}
# refuses COMMAND...: succeeds when COMMAND fails.
refuses() { ! "$@"; }
fatal() { echo "check-release.sh: $*" >&2; exit 1; }

# --- the release, signed with a throw-away key --------------------------------------------------
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
gpg --batch --quiet --passphrase '' \
  --quick-gen-key 'marlock-rvo release test <release-test@example.invalid>' rsa3072 sign 1d ||
  fatal "cannot make the test key"
fingerprint=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" {print $10; exit}')
started=$SECONDS
./scripts/release.sh "$version" "$fingerprint" >"$work/release.log" 2>&1 ||
  { cat "$work/release.log" >&2; fatal "release.sh $version failed"; }
echo "release.sh $version: $((SECONDS - started)) s"

# The platforms release.sh packs: Windows when its build exists.
platforms=(linux_amd64 linux_arm64)
[ -f "build-windows/$name.exe" ] && platforms+=(windows_amd64)
release_files() {
  printf '%s\n' "${prefix}_manifest.json"
  for platform in "${platforms[@]}"; do printf '%s\n' "${prefix}_$platform.zip"; done
}

dist_holds_the_release_files() {
  diff <(ls "$dist") <({ printf '%s\n' "${prefix}_SHA256SUMS" "${prefix}_SHA256SUMS.sig"
    release_files; } | LC_ALL=C sort)
}
check "dist/ holds the archives (${platforms[*]}), the manifest, SHA256SUMS and its signature" \
  dist_holds_the_release_files

archive_holds_only_the_executable() {  # PLATFORM
  local zip=$dist/${prefix}_$1.zip packed=${name}_v${version}
  # Terraform runs the file of this name, with .exe on Windows.
  if [ "${1%%_*}" = windows ]; then packed+=.exe; fi
  [ "$(unzip -Z1 "$zip")" = "$packed" ] || { unzip -l "$zip"; return 1; }
  unzip -Z "$zip" | grep -E "^-rwx.* ${packed//./\\.}\$"
}
for platform in "${platforms[@]}"; do
  check "the $platform archive holds only the executable ${name}_v${version}" \
    archive_holds_only_the_executable "$platform"
done

sums_cover_the_release() {
  (cd "$dist" && sha256sum --check --strict "${prefix}_SHA256SUMS") &&
    diff <(awk '{print $2}' "$dist/${prefix}_SHA256SUMS" | LC_ALL=C sort) \
      <(release_files | LC_ALL=C sort)
}
check "SHA256SUMS lists the archives and the manifest, and they match" sums_cover_the_release

manifest_declares_protocol_5() {
  cmp terraform-registry-manifest.json "$dist/${prefix}_manifest.json" &&
    tr -d ' \n' <"$dist/${prefix}_manifest.json" |
    grep -qx '{"version":1,"metadata":{"protocol_versions":\["5.0"\]}}'
}
check "the manifest declares plugin protocol 5.0" manifest_declares_protocol_5

check "gpg --verify accepts the signature with the test key" \
  gpg --batch --verify "$dist/${prefix}_SHA256SUMS.sig" "$dist/${prefix}_SHA256SUMS"

verify_changed_sums() {  # how: line | byte
  local changed=$work/SHA256SUMS.changed
  if [ "$1" = line ]; then
    { cat "$dist/${prefix}_SHA256SUMS"; echo "0000000000000000000000000000000000000000000000000000000000000000  extra.zip"; } >"$changed"
  else
    # The first hex digit of the first checksum, changed.
    local digit=0
    [ "$(head -c 1 "$dist/${prefix}_SHA256SUMS")" = 0 ] && digit=1
    { printf '%s' "$digit"; tail -c +2 "$dist/${prefix}_SHA256SUMS"; } >"$changed"
  fi
  ! cmp -s "$changed" "$dist/${prefix}_SHA256SUMS" || return 1
  refuses gpg --batch --verify "$dist/${prefix}_SHA256SUMS.sig" "$changed"
}
check "gpg --verify refuses SHA256SUMS with one checksum changed" verify_changed_sums byte
check "gpg --verify refuses SHA256SUMS with a line added" verify_changed_sums line

rebuild_gives_the_same_files() {
  cp "$dist/${prefix}_SHA256SUMS" "$work/first.SHA256SUMS"
  ./scripts/release.sh "$version" "$fingerprint" >/dev/null &&
    diff "$work/first.SHA256SUMS" "$dist/${prefix}_SHA256SUMS"
}
check "release.sh run again makes the same archives" rebuild_gives_the_same_files

release_refuses_another_version() {
  cp "$dist/${prefix}_SHA256SUMS" "$work/kept.SHA256SUMS"
  ! ./scripts/release.sh 9.9.9 "$fingerprint" >"$work/refused.log" 2>&1 || return 1
  cat "$work/refused.log"
  grep -q "was built as version '$version', not '9.9.9'" "$work/refused.log" &&
    [ ! -e "$dist/${name}_9.9.9_SHA256SUMS" ] && cmp "$work/kept.SHA256SUMS" "$dist/${prefix}_SHA256SUMS"
}
check "release.sh refuses a version other than the executables' own, leaving dist/ as it was" \
  release_refuses_another_version

# --- the executables inside the archives ------------------------------------------------------
for arch in amd64 arm64; do
  mkdir -p "$work/$arch"
  unzip -q "$dist/${prefix}_linux_$arch.zip" -d "$work/$arch"
done
amd64_bin=$work/amd64/${name}_v${version}
arm64_bin=$work/arm64/${name}_v${version}
# Runs the ARM64 executable as Terraform would run a native one.
arm64_launcher=$work/arm64/launch
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$root/scripts/run-arm64.sh" "$arm64_bin" >"$arm64_launcher"
chmod +x "$arm64_launcher"

check "the amd64 executable is static: no program interpreter, no needed library" \
  ./scripts/check-static.sh "$amd64_bin" x86_64-linux-gnu
check "the arm64 executable is static: no program interpreter, no needed library" \
  ./scripts/check-static.sh "$arm64_bin" aarch64-linux-gnu

# The handshake, GetSchema and -version through the test client, then the
# provider's end-to-end tests against the stand-in.
plugin_tests() {  # EXECUTABLE TEST_REGEX
  PROVIDER_EXECUTABLE_UNDER_TEST=$1 ctest --test-dir "$build" --output-on-failure -R "$2" 2>&1 |
    tee "$work/ctest.log" &&
    grep -Eq '^100% tests passed, 0 tests failed out of [1-9]' "$work/ctest.log"
}
check "amd64 executable: handshake, GetSchema, -version, the end-to-end and hostile-input tests" \
  plugin_tests "$amd64_bin" '^(ProviderExecutableTest|GatewayTest|HostileInputTest)\.'
check "arm64 executable under qemu-user: handshake, GetSchema, -version and the end-to-end tests" \
  plugin_tests "$arm64_launcher" '^(ProviderExecutableTest|GatewayTest)\.'


# --- terraform init from the packed filesystem mirror -----------------------------------------
host=$(sed -n 's/^PROVIDER_REGISTRY_HOST:STRING=//p' build-release/CMakeCache.txt)
namespace=$(sed -n 's/^PROVIDER_NAMESPACE:STRING=//p' build-release/CMakeCache.txt)
address=$host/$namespace/marlock-rvo
mirror=$work/mirror
mkdir -p "$mirror/$address"
for platform in "${platforms[@]}"; do cp "$dist/${prefix}_$platform.zip" "$mirror/$address/"; done
# Only the mirror: a provider that is not in it cannot be fetched instead.
cat >"$work/terraform.rc" <<RC
provider_installation {
  filesystem_mirror {
    path    = "$mirror"
    include = ["$address"]
  }
}
RC
export TF_CLI_CONFIG_FILE=$work/terraform.rc TF_IN_AUTOMATION=1 TF_INPUT=0 CHECKPOINT_DISABLE=1
unset TF_PLUGIN_CACHE_DIR

# Terraform's "h1:" hash of an archive: SHA-256 over the lines "SHA256  NAME"
# of the files it holds, sorted by name, in base64.
h1_of() {  # ZIP
  local dir
  dir=$(mktemp -d -p "$work")
  unzip -q "$1" -d "$dir"
  (cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | while read -r file; do
    printf '%s  %s\n' "$(sha256sum "$file" | cut -c1-64)" "$file"
  done) | sha256sum | cut -c1-64 | tr a-f A-F | basenc --base16 -d | base64 | sed 's/^/h1:/'
}
# The hashes a lock file records for the provider, one a line, sorted.
locked_hashes() {  # LOCK_FILE
  awk -v p="provider \"$address\"" '
    index($0, p) == 1 { inside = 1; next }
    inside && /^}/ { inside = 0 }
    inside && /^ *"(h1|zh):/ { gsub(/[ ",]/, ""); print }' "$1" | LC_ALL=C sort
}
# Archives that SHA256SUMS vouches for, and their h1 hashes.
sums_checked_h1() {  # PLATFORM...
  for platform in "$@"; do
    local zip=${prefix}_$platform.zip
    grep -q "^$(sha256sum "$mirror/$address/$zip" | cut -c1-64)  $zip\$" \
      "$dist/${prefix}_SHA256SUMS" || { echo "$zip is not the archive SHA256SUMS lists" >&2; return 1; }
    h1_of "$mirror/$address/$zip"
  done | LC_ALL=C sort
}

key=release-check-key
account=acct-1
"$build/standin/service-standin" --port 0 --api-key "$key" --seed standin/testdata/seed.json \
  >"$work/standin.out" 2>"$work/standin.err" &
standin_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/standin.out" 2>/dev/null && break
  sleep 0.1
done
api_url=$(sed -n 's/^listening on //p' "$work/standin.out" | head -n 1)
[ -n "$api_url" ] || { cat "$work/standin.err" >&2; fatal "the service stand-in did not start"; }
export TF_VAR_api_url=$api_url TF_VAR_token=$key TF_VAR_account_identifier=$account

init_records_the_archives_hash() {  # DIR
  terraform -chdir="$1" init -no-color &&
    diff <(locked_hashes "$1/.terraform.lock.hcl") <(sums_checked_h1 linux_amd64)
}
examples=()
for dir in examples/*/; do
  compgen -G "$dir*.tf" >/dev/null && examples+=("$(basename "$dir")")
done
check "examples/ holds configurations to plan" test "${#examples[@]}" -gt 0
for example in "${examples[@]}"; do
  cp -r "examples/$example" "$work/$example"
  rm -rf "$work/$example/.terraform" "$work/$example/.terraform.lock.hcl"
  check "terraform init installs the amd64 zip for examples/$example and locks its hash" \
    init_records_the_archives_hash "$work/$example"
  check "terraform plan of examples/$example runs with the installed provider" \
    terraform -chdir="$work/$example" plan -no-color
done

lock_covers_every_platform() {
  local dir=$work/lock-all
  cp -r "examples/${examples[0]}" "$dir"
  rm -f "$dir/.terraform.lock.hcl"
  terraform -chdir="$dir" providers lock -no-color -fs-mirror="$mirror" \
    "${platforms[@]/#/-platform=}" &&
    diff <(locked_hashes "$dir/.terraform.lock.hcl") <(sums_checked_h1 "${platforms[@]}")
}
check "terraform providers lock records the hashes of every archive (${platforms[*]})" \
  lock_covers_every_platform

# A corrupted archive: with the hashes locked, an archive whose content
# changed; without a lock, one that is no longer a zip.
init_refuses_corrupted_archive() {  # with-lock | without-lock
  local dir=$work/corrupt-$1 bad=$work/bad-mirror
  rm -rf "$dir" "$bad"
  cp -r "$mirror" "$bad"
  cp -r "$work/${examples[0]}" "$dir"
  rm -rf "$dir/.terraform"
  local zip=$bad/$address/${prefix}_linux_amd64.zip
  if [ "$1" = with-lock ]; then
    [ -s "$dir/.terraform.lock.hcl" ] || { echo "no lock file to start from" >&2; return 1; }
    local stage=$work/stage-$1
    mkdir -p "$stage"
    cp "$amd64_bin" "$stage/"
    printf 'X' >>"$stage/${name}_v${version}"
    rm "$zip"
    (cd "$stage" && zip -q "$zip" "${name}_v${version}")
  else
    rm -f "$dir/.terraform.lock.hcl"
    truncate -s 100000 "$zip"
  fi
  sed "s|$mirror|$bad|" "$work/terraform.rc" >"$work/bad.rc"
  ! TF_CLI_CONFIG_FILE=$work/bad.rc terraform -chdir="$dir" init -no-color >"$work/init.out" 2>&1 ||
    { cat "$work/init.out"; return 1; }
  cat "$work/init.out"
  if [ -d "$dir/.terraform/providers" ] &&
    find "$dir/.terraform/providers" -type f -name "${name}_v*" | grep .; then
    echo "the provider was installed all the same" >&2
    return 1
  fi
  if [ "$1" = with-lock ]; then grep -q "checksum" "$work/init.out"; fi
}
check "terraform init refuses an archive whose content differs from the locked hash" \
  init_refuses_corrupted_archive with-lock
check "terraform init refuses a truncated archive" init_refuses_corrupted_archive without-lock

# --- the amd64 executable in an otherwise empty root, once per distribution's layout -----------
# Each root holds only the executable, /etc/hosts, /etc/resolv.conf and the
# HTTPS stand-in's certificate where that distribution keeps its CA bundle:
# no C library, no name-service modules, no other trust store. Terraform,
# outside, runs the provider in the root through a wrapper (a dev override),
# and the provider reaches the stand-in by the name localhost.
tls_standin_pid=
stop_tls_standin() {
  if [ -n "$tls_standin_pid" ]; then kill "$tls_standin_pid" 2>/dev/null; wait "$tls_standin_pid" 2>/dev/null; fi
  tls_standin_pid=
}
trap 'stop_tls_standin; cleanup' EXIT
# libcurl answers the name localhost itself; a second name, only in the
# roots' /etc/hosts, makes c-ares read that file.
hosts_name=standin.marlock.test
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
  -addext "subjectAltName=DNS:localhost,DNS:$hosts_name,IP:127.0.0.1" \
  -keyout "$work/standin.key" -out "$work/standin.pem" 2>"$work/openssl.err" ||
  { cat "$work/openssl.err" >&2; fatal "cannot make the HTTPS stand-in's certificate"; }
"$build/standin/service-standin" --port 0 --api-key "$key" --tls --cert "$work/standin.pem" \
  --key "$work/standin.key" >"$work/tls-standin.out" 2>"$work/tls-standin.err" &
tls_standin_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/tls-standin.out" 2>/dev/null && break
  sleep 0.1
done
tls_url=$(sed -n 's/^listening on //p' "$work/tls-standin.out" | head -n 1)
case "$tls_url" in
  https://localhost:*) ;;
  *) cat "$work/tls-standin.err" >&2; fatal "the HTTPS stand-in did not start (got '$tls_url')" ;;
esac
# chroot needs root; elsewhere a user namespace may stand in for it.
enter_root=(chroot)
[ "$(id -u)" -eq 0 ] || enter_root=(unshare --map-root-user chroot)

# make_root LAYOUT: the root of one distribution's layout, under $work/roots.
make_root() {
  local dir=$work/roots/$1 pem=$work/standin.pem
  rm -rf "$dir"
  mkdir -p "$dir/etc"
  cp "$amd64_bin" "$dir/$name"
  printf '127.0.0.1 localhost %s\n::1 localhost ip6-localhost\n' "$hosts_name" >"$dir/etc/hosts"
  # Only loopback, should a name miss /etc/hosts.
  printf 'nameserver 127.0.0.1\n' >"$dir/etc/resolv.conf"
  case "$1" in
    debian) # Debian, Ubuntu
      install -D -m 644 "$pem" "$dir/etc/ssl/certs/ca-certificates.crt"
      ln -s ca-certificates.crt "$dir/etc/ssl/certs/0123abcd.0"
      ;;
    fedora) # Fedora, RHEL and its rebuilds, Amazon Linux
      install -D -m 644 "$pem" "$dir/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"
      mkdir -p "$dir/etc/pki/tls/certs" "$dir/etc/ssl"
      ln -s ../../ca-trust/extracted/pem/tls-ca-bundle.pem "$dir/etc/pki/tls/certs/ca-bundle.crt"
      ln -s ../pki/tls/certs "$dir/etc/ssl/certs"
      ;;
    opensuse)
      install -D -m 644 "$pem" "$dir/var/lib/ca-certificates/ca-bundle.pem"
      mkdir -p "$dir/etc/ssl/certs"
      ln -s ../../var/lib/ca-certificates/ca-bundle.pem "$dir/etc/ssl/ca-bundle.pem"
      ;;
    alpine) # the bundle alone, without the ca-certificates package's directory
      install -D -m 644 "$pem" "$dir/etc/ssl/cert.pem"
      mkdir -p "$dir/etc/ssl/certs"
      ;;
    hashdir) # no bundle at all: the certificate under its subject hash, as c_rehash names it
      local hash
      hash=$(openssl x509 -hash -noout -in "$pem") || return 1
      install -D -m 644 "$pem" "$dir/etc/ssl/certs/$hash.0"
      ;;
    none) ;;
  esac
  # Terraform runs this in place of the provider. The trust-store and proxy
  # variables of the machine running the check must not reach it.
  mkdir -p "$work/wrappers/$1"
  {
    printf '#!/bin/sh\n'
    printf 'exec env -u CURL_CA_BUNDLE -u SSL_CERT_FILE -u SSL_CERT_DIR -u https_proxy -u HTTPS_PROXY \\\n'
    printf '  -u http_proxy -u HTTP_PROXY -u all_proxy -u ALL_PROXY \\\n'
    # PROVIDER_TRACE=FILE: under strace, appending to FILE.
    printf '  ${PROVIDER_TRACE:+strace -f -qq -A -e trace=%%file,connect -o "$PROVIDER_TRACE"} \\\n'
    printf '  %s "%s" "/%s" "$@"\n' "${enter_root[*]}" "$dir" "$name"
  } >"$work/wrappers/$1/$name"
  chmod +x "$work/wrappers/$1/$name"
  cat >"$work/roots-$1.rc" <<RC
provider_installation {
  dev_overrides {
    "$address" = "$work/wrappers/$1"
  }
}
RC
  mkdir -p "$work/configs/$1"
  cat >"$work/configs/$1/main.tf" <<'TF'
terraform {
  required_providers {
    marlock-rvo = {
      source = "marlock/marlock-rvo"
    }
  }
}
variable "api_url" { type = string }
variable "token" { type = string }
variable "account_identifier" { type = string }
provider "marlock-rvo" {
  token              = var.token
  api_url            = var.api_url
  account_identifier = var.account_identifier
}
resource "marlock-rvo_slumberwatch_rule" "web" {
  name             = "empty-root-web"
  kind             = "instance"
  cloud_account_id = "cloud-1"
  idle_time_mins   = 30
  filter {
    resource_id = "i-0abc123"
  }
}
data "qz_gateway" "all" {
  provider   = marlock-rvo
  depends_on = [marlock-rvo_slumberwatch_rule.web]
}
output "gateway_names" {
  value = [for g in data.qz_gateway.all.gateways : g.name]
}
TF
}

# in_root LAYOUT terraform ARGS...: Terraform with the provider in that root.
in_root() {
  local layout=$1; shift
  TF_CLI_CONFIG_FILE=$work/roots-$layout.rc TF_VAR_api_url=${ROOT_API_URL:-$tls_url} \
    terraform -chdir="$work/configs/$layout" "$@" -no-color
}

runs_in_empty_root() {  # LAYOUT
  make_root "$1" || return 1
  in_root "$1" apply -auto-approve || return 1
  terraform -chdir="$work/configs/$1" output -json gateway_names | tee "$work/names.json"
  grep -q '"empty-root-web"' "$work/names.json" || { echo "qz_gateway did not list the rule" >&2; return 1; }
  # -detailed-exitcode: 0 is no changes, 2 changes.
  in_root "$1" plan -detailed-exitcode || { echo "the plan is not empty (status $?)" >&2; return 1; }
  in_root "$1" destroy -auto-approve
}
for layout in debian fedora opensuse alpine hashdir; do
  check "in an empty root with the $layout trust-store layout: apply a rule, read qz_gateway, plan no changes, destroy" \
    runs_in_empty_root "$layout"
done

refuses_without_trust_store() {
  make_root none || return 1
  ! in_root none apply -auto-approve >"$work/none.out" 2>&1 || { cat "$work/none.out"; return 1; }
  cat "$work/none.out"
  # Terraform may break the diagnostic's lines; read it as one.
  tr -s ' \n│' ' ' <"$work/none.out" >"$work/none.flat"
  grep -q 'no trust store found' "$work/none.flat" &&
    grep -q 'CURL_CA_BUNDLE' "$work/none.flat" && grep -q 'SSL_CERT_FILE' "$work/none.flat" &&
    grep -q 'SSL_CERT_DIR' "$work/none.flat"
}
check "in an empty root without a trust store: the apply fails, saying so and naming the variables" \
  refuses_without_trust_store

# What the provider itself opens and connects to (strace follows it from its
# start in the root), reaching the stand-in by a name that only the root's
# /etc/hosts knows: that file, and never the C library's name-service switch,
# which would load its modules (a shared object, through the loader's cache)
# and read /etc/services, passwd or group. c-ares reads /etc/nsswitch.conf,
# /etc/host.conf and /etc/svc.conf itself, only for the order of files and
# DNS: those are allowed.
opens_no_name_service() {
  command -v strace >/dev/null || { echo "strace is not installed" >&2; return 1; }
  make_root debian || return 1
  rm -f "$work/trace"
  local url=https://$hosts_name:${tls_url##*:}
  PROVIDER_TRACE=$work/trace ROOT_API_URL=$url in_root debian apply -auto-approve || return 1
  ROOT_API_URL=$url in_root debian destroy -auto-approve >/dev/null || return 1
  # The provider's own lines: each run's chroot works in the machine's root
  # (its C library, its loader cache) before it becomes the provider.
  awk -v exe="execve(\"/$name\"" '
    { pid = $1 }
    /execve\("[^"]*chroot"/ { in_chroot[pid] = 1 }
    index($0, exe) { in_chroot[pid] = 0 }
    !in_chroot[pid]' "$work/trace" >"$work/provider.trace"
  grep -E 'open|connect' "$work/provider.trace" | grep -v ENOENT | sed 's/^[0-9]* *//' | sort | uniq -c | sort -rn | head -n 20
  [ -s "$work/provider.trace" ] || { echo "no trace of the provider" >&2; return 1; }
  grep -q '"/etc/hosts"' "$work/provider.trace" || { echo "/etc/hosts was not read" >&2; return 1; }
  if grep -E 'libnss|\.so[."]|/etc/passwd|/etc/group|/etc/services' "$work/provider.trace"; then
    echo "the provider looked for the name-service switch or a shared object" >&2
    return 1
  fi
  grep -q 'connect(.*inet_addr("127\.0\.0\.1")' "$work/provider.trace" ||
    { echo "no connection to 127.0.0.1" >&2; return 1; }
  if grep -E 'connect\(' "$work/provider.trace" | grep -E 'AF_INET' | grep -Ev '127\.0\.0\.1|"::1"'; then
    echo "the provider connected beyond loopback" >&2
    return 1
  fi
}
check "in an empty root, the provider reads /etc/hosts and never the name-service switch or a shared object" \
  opens_no_name_service
stop_tls_standin

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
