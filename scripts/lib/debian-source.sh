# Sourced by the build scripts: Debian source packages, fetched with
# `apt-get source` from the same mirrors and suites as the binary packages.

# Enables the deb-src entries (once) and installs what unpacking needs.
debian_source_enable() {
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  local src_list=/etc/apt/sources.list.d/provider-release-src.sources
  # Other jobs may be installing at the same time: wait for the package
  # manager's locks (up to ten minutes), as setup.sh does; apt's update does
  # not wait for the lists' lock itself, so it is retried while that is held.
  local lock_wait=600
  if [ ! -f "$src_list" ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      $sudo tee "$src_list" >/dev/null
    local deadline=$((SECONDS + lock_wait)) output
    until output=$($sudo apt-get update -qq 2>&1); do
      if ! grep -q 'Could not get lock' <<<"$output" || ((SECONDS >= deadline)); then
        printf '%s\n' "$output" >&2
        return 1
      fi
      sleep 5
    done
  fi
  local missing=() p
  for p in dpkg-dev make perl; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$lock_wait" \
      install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# Prints the versions of source PACKAGE that the deb-src entries list, the
# highest first.
debian_source_versions() {
  apt-cache showsrc --only-source "$1" | awk '/^Version:/ {print $2}' | sort -u |
    while read -r v; do
      # Rank by Debian's own ordering: count the versions this one is above.
      rank=0
      for w in $(apt-cache showsrc --only-source "$1" | awk '/^Version:/ {print $2}' | sort -u); do
        if dpkg --compare-versions "$v" gt "$w"; then rank=$((rank + 1)); fi
      done
      echo "$rank $v"
    done | sort -rn | cut -d' ' -f2
}

# Prints the version that debian_source_fetch fetches: the highest.
debian_source_version() {
  debian_source_versions "$1" | head -n 1
}

# Fetches and unpacks PACKAGE under DIR (emptied first) and prints the path of
# its source tree. A mirror may list a version whose files it no longer has
# (a superseded security update); the next lower version is tried then.
debian_source_fetch() {
  local package=$1 dir=$2 version
  for version in $(debian_source_versions "$package"); do
    rm -rf "$dir"
    mkdir -p "$dir"
    if (cd "$dir" && apt-get source -qq "$package=$version" >"$dir.log" 2>&1); then
      echo "$package $version fetched" >&2
      find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1
      return 0
    fi
  done
  echo "apt-get source $package failed:" >&2
  cat "$dir.log" >&2
  return 1
}
