#!/usr/bin/env bash
# run-windows.sh EXECUTABLE [ARGS...]
#
# Runs a Windows executable on this machine under Wine (Debian's wine64),
# quietly and in a Wine prefix of its own that later runs reuse
# (${XDG_CACHE_HOME:-$HOME/.cache}/terraform-provider-wine, or WINEPREFIX):
# the first run creates it, which takes a while. The status is the program's.
set -euo pipefail
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/terraform-provider-wine}
# No debug chatter, and no offer to install .NET or a browser engine.
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
mkdir -p "$WINEPREFIX"
exec "$wine" "$@"
