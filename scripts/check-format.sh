#!/usr/bin/env bash
# check-format.sh
#
# Fails when a C++ file of the clone (*.h, *.cc: tracked by git, or new and
# not ignored, so a file not yet added is checked too) differs from what
# clang-format makes of it under .clang-format, printing clang-format's
# complaints and then the files that differ. Changes nothing: `clang-format
# -i FILE` formats a file.
#
# Every such C++ file is our own: the generated protocol code and the
# third-party sources live in build trees, which .gitignore leaves out, so
# nothing else is excluded.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-clang-format}
command -v "$clang_format" >/dev/null ||
  { echo "check-format: $clang_format not found (scripts/setup.sh installs it)" >&2; exit 1; }

mapfile -d '' listed < <(git ls-files -z --cached --others --exclude-standard -- '*.h' '*.cc')
files=()
for file in "${listed[@]}"; do
  # Deleted in the work tree but not yet in the index: nothing to check.
  if [ -e "$file" ]; then files+=("$file"); fi
done
((${#files[@]})) || { echo "check-format: no files" >&2; exit 1; }

# One run over all files: a process per file costs minutes on a busy machine.
status=0
complaints=$("$clang_format" --dry-run -Werror --style=file "${files[@]}" 2>&1) || status=$?
if ((status == 0)); then
  echo "check-format: ok (${#files[@]} files)"
  exit 0
fi
printf '%s\n' "$complaints" >&2
mapfile -t failed < <(sed -nE 's/^(.+):[0-9]+:[0-9]+: (error|warning): .*/\1/p' <<<"$complaints" |
                        sort -u)
if ((${#failed[@]})); then
  printf 'check-format: not formatted: %s\n' "${failed[@]}" >&2
  echo "check-format: ${#failed[@]} of ${#files[@]} files are not formatted" >&2
else
  echo "check-format: $clang_format failed (status $status)" >&2
fi
exit 1
