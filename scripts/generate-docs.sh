#!/usr/bin/env bash
# Regenerates the reference sections of docs/ from the schema's
# descriptions (the parts between the "BEGIN reference generated" and "END
# generated reference" lines); the rest of each page is left as written.
# Run it after changing a schema or a description: the docs test fails
# while the pages are out of date.
#
#   scripts/generate-docs.sh [BUILD_DIR]    (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build_dir" --target provider_docs_generator
"$build_dir/pkg/tf/docs_check/provider_docs_generator" docs
