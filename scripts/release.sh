#!/usr/bin/env bash
# release.sh VERSION KEY
#
# Makes the release files of VERSION in dist/, as a provider registry and
# `terraform init` expect them:
#   terraform-provider-marlock-rvo_VERSION_linux_amd64.zip   } each holds the executable
#   terraform-provider-marlock-rvo_VERSION_linux_arm64.zip   } terraform-provider-marlock-rvo_vVERSION
#   terraform-provider-marlock-rvo_VERSION_manifest.json       (terraform-registry-manifest.json)
#   terraform-provider-marlock-rvo_VERSION_SHA256SUMS          (the three files above)
#   terraform-provider-marlock-rvo_VERSION_SHA256SUMS.sig      (binary detached signature)
#
# KEY names the GPG secret key that signs (anything `gpg --local-user` takes),
# from the keyring of GNUPGHOME or the default one. VERSION must be the
# version the executables were built with (CMake's project version), which
# each of them prints with -version: an archive whose name and content
# disagree would be installed under the wrong version.
#
# Builds (or reuses) build-release/ and build-release-arm64/ through
# build-release.sh. The archives are reproducible: fixed times and no extra
# file attributes, so the same executables give the same checksums.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 2 ]; then
  echo "usage: $0 VERSION KEY" >&2
  exit 2
fi
version=$1 key=$2
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?$ ]]; then
  echo "release.sh: '$version' is not a version like 1.2.3 or 1.2.3-rc.1" >&2
  exit 2
fi

name=terraform-provider-marlock-rvo
prefix=${name}_${version}
dist=$PWD/dist
# Times inside the archives: the last commit's, so that a rebuild of the same
# tree reproduces the same files.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}

# The signing key is checked before the long builds.
if ! gpg --batch --list-secret-keys "$key" >/dev/null 2>&1; then
  echo "release.sh: no secret key '$key' in ${GNUPGHOME:-the default keyring}" >&2
  exit 1
fi

declare -A builds=([amd64]=build-release [arm64]=build-release-arm64)
declare -A runners=([amd64]="" [arm64]=./scripts/run-arm64.sh)

for arch in amd64 arm64; do
  ./scripts/build-release.sh "$arch"
done

for arch in amd64 arm64; do
  binary=${builds[$arch]}/$name
  built_version=$(${runners[$arch]} "$binary" -version)
  if [ "$built_version" != "$version" ]; then
    echo "release.sh: $binary was built as version '$built_version', not '$version'" \
         "(the version is CMake's project version)" >&2
    exit 1
  fi
done

rm -rf "$dist"
mkdir -p "$dist"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
for arch in amd64 arm64; do
  binary=${builds[$arch]}/$name
  mkdir -p "$stage/$arch"
  install -m 0755 "$binary" "$stage/$arch/${name}_v${version}"
  touch -h -d "@$epoch" "$stage/$arch/${name}_v${version}"
  (cd "$stage/$arch" && TZ=UTC zip -q -X "$dist/${prefix}_linux_${arch}.zip" "${name}_v${version}")
done
cp terraform-registry-manifest.json "$dist/${prefix}_manifest.json"

(cd "$dist" && sha256sum "${prefix}_linux_amd64.zip" "${prefix}_linux_arm64.zip" \
  "${prefix}_manifest.json" >"${prefix}_SHA256SUMS")
gpg --batch --yes --local-user "$key" --detach-sign \
  --output "$dist/${prefix}_SHA256SUMS.sig" "$dist/${prefix}_SHA256SUMS"
gpg --batch --verify "$dist/${prefix}_SHA256SUMS.sig" "$dist/${prefix}_SHA256SUMS" 2>/dev/null

ls -l "$dist"
