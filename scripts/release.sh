#!/usr/bin/env bash
# release.sh VERSION KEY
#
# Makes the release files of VERSION in dist/, as a provider registry and
# `terraform init` expect them:
#   terraform-provider-marlock-rvo_VERSION_linux_amd64.zip   } each holds the executable
#   terraform-provider-marlock-rvo_VERSION_linux_arm64.zip   } terraform-provider-marlock-rvo_vVERSION
#   terraform-provider-marlock-rvo_VERSION_windows_amd64.zip   when the Windows build exists
#                                                              (scripts/build-windows.sh): the
#                                                              executable named ..._vVERSION.exe
#   terraform-provider-marlock-rvo_VERSION_manifest.json       (terraform-registry-manifest.json)
#   terraform-provider-marlock-rvo_VERSION_SHA256SUMS          (the archives and the manifest)
#   terraform-provider-marlock-rvo_VERSION_SHA256SUMS.sig      (binary detached signature)
#
# KEY names the GPG secret key that signs (anything `gpg --local-user` takes),
# from the keyring of GNUPGHOME or the default one. VERSION must be the
# version the executables were built with (CMake's project version), which
# each of them prints with -version: an archive whose name and content
# disagree would be installed under the wrong version.
#
# Builds (or reuses) build-release/ and build-release-arm64/ through
# build-release.sh; the Windows executable, build-windows/, only when it is
# there (its libraries take hours to build; see README.md), and its version is
# read under Wine (scripts/run-windows.sh). The archives are reproducible: fixed times and no extra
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

for arch in amd64 arm64; do
  ./scripts/build-release.sh "$arch"
done

# Each archive: its platform, the executable, and its name inside the zip.
platforms=(linux_amd64 linux_arm64)
declare -A executables=([linux_amd64]=build-release/$name [linux_arm64]=build-release-arm64/$name)
declare -A packed_names=([linux_amd64]=${name}_v${version} [linux_arm64]=${name}_v${version})
declare -A runners=([linux_amd64]="" [linux_arm64]=./scripts/run-arm64.sh)
if [ -f "build-windows/$name.exe" ]; then
  platforms+=(windows_amd64)
  executables[windows_amd64]=build-windows/$name.exe
  packed_names[windows_amd64]=${name}_v${version}.exe
  runners[windows_amd64]=./scripts/run-windows.sh
fi

for platform in "${platforms[@]}"; do
  binary=${executables[$platform]}
  built_version=$(${runners[$platform]} "$binary" -version)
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
archives=()
for platform in "${platforms[@]}"; do
  packed=${packed_names[$platform]}
  mkdir -p "$stage/$platform"
  install -m 0755 "${executables[$platform]}" "$stage/$platform/$packed"
  touch -h -d "@$epoch" "$stage/$platform/$packed"
  (cd "$stage/$platform" && TZ=UTC zip -q -X "$dist/${prefix}_${platform}.zip" "$packed")
  archives+=("${prefix}_${platform}.zip")
done
cp terraform-registry-manifest.json "$dist/${prefix}_manifest.json"

(cd "$dist" && sha256sum "${archives[@]}" "${prefix}_manifest.json" >"${prefix}_SHA256SUMS")
gpg --batch --yes --local-user "$key" --detach-sign \
  --output "$dist/${prefix}_SHA256SUMS.sig" "$dist/${prefix}_SHA256SUMS"
gpg --batch --verify "$dist/${prefix}_SHA256SUMS.sig" "$dist/${prefix}_SHA256SUMS" 2>/dev/null

ls -l "$dist"
