#!/usr/bin/env bash
# check-layers.sh
#
# Fails when an #include "..." crosses a layer the wrong way, naming each
# offending file:line and the rule it breaks. Checks the C++ files git knows
# of, untracked ones included (not those it ignores, such as build trees).
# Includes of headers outside the project (gtest/, gmock/, nlohmann/, ...)
# are not layers and pass.
#
# The layers, lowest first; each may include those below it and itself:
#
#   base/                  shared bits: Status, quoting, certificates
#   framework/*.h, *.cc    the framework's base (Status aliases, LogSink):
#                          counts as base for the framework's layers
#   framework/values       Terraform values and their codecs
#   framework/sdk          schemas, resource data, validation, planning
#   framework/tf5server    the tfplugin5 gRPC handlers, over sdk and proto/
#   framework/plugin       the plugin process: knows no layer above, and no
#                          protocol but the plugin's own (health, reflection,
#                          broker, controller, stdio); the provider protocol's
#                          service name and descriptor set are handed in
#   pkg/client             the service client: no framework, no provider
#   pkg/tf                 the provider, over framework/sdk and pkg/client
#   standin/               the service's stand-in: no provider, no framework
#   testsupport/           helpers for tests: base only
#
# bench/, fuzz/, tools/ and main.cc sit on top and may include anything.
#
# Exemptions, each with its reason, are written beside the rule they relax.
set -euo pipefail
cd "$(dirname "$0")/.."

# The project's own include roots; anything else is a third-party header.
is_project() {
  case $1 in
    base/* | framework/* | pkg/* | proto/* | standin/* | testsupport/* | bench/* | fuzz/* | tools/*)
      return 0 ;;
  esac
  return 1
}

# The framework's base: the files at framework/'s top level.
is_framework_base() { [[ $1 == framework/* && $1 != framework/*/* ]]; }

is_test() { [[ $1 == *_test.cc ]]; }

broke() { rule="$*"; }

# Sets `rule` to the rule that `file` including `inc` breaks, or to nothing.
# (No subshell per include: the check stays fast on a busy machine.)
broken_rule() {
  local file=$1 inc=$2
  rule=""
  is_project "$inc" || return 0
  case $file in
    base/*)
      [[ $inc == base/* ]] ||
        broke "base includes only base"
      ;;
    framework/values/*)
      [[ $inc == base/* || $inc == framework/values/* ]] || is_framework_base "$inc" ||
        broke "framework/values includes only base and framework/values"
      ;;
    framework/sdk/*)
      [[ $inc == base/* || $inc == framework/values/* || $inc == framework/sdk/* ]] ||
        is_framework_base "$inc" ||
        broke "framework/sdk includes only base, framework/values and framework/sdk"
      ;;
    framework/tf5server/*)
      if [[ $inc == base/* || $inc == proto/* || $inc == framework/values/* ||
            $inc == framework/sdk/* || $inc == framework/tf5server/* ]] ||
         is_framework_base "$inc"; then
        return 0
      fi
      # Exemption: test plugins (testing/) serve through the plugin process,
      # and the process tests launch them as the host does.
      if [[ $inc == framework/plugin/* ]] &&
         { is_test "$file" || [[ $file == framework/tf5server/testing/* ]]; }; then
        return 0
      fi
      broke "framework/tf5server includes only base, proto, framework/values, framework/sdk" \
           "and framework/tf5server (framework/plugin only from its tests and testing/)"
      ;;
    framework/plugin/*)
      case $inc in
        framework/sdk/* | framework/tf5server/* | pkg/*)
          broke "framework/plugin never includes framework/sdk, framework/tf5server or pkg"
          ;;
        framework/values/*)
          # Exemption: the test hosts in testing/ encode and decode values
          # as Terraform does, to drive a provider over the wire.
          [[ $file == framework/plugin/testing/* ]] ||
            broke "framework/plugin never includes framework/values (only its testing/ helpers)"
          ;;
        proto/tfplugin5.* | proto/descriptor_set.h)
          # Tests and test plugins may speak the provider protocol; the
          # layer itself serves what it is handed.
          is_test "$file" || [[ $file == framework/plugin/testing/* ]] ||
            broke "framework/plugin knows no provider protocol: proto/tfplugin5 and" \
                 "proto/descriptor_set.h only from its tests and testing/"
          ;;
      esac
      ;;
    framework/*)
      [[ $inc == base/* ]] || is_framework_base "$inc" ||
        broke "framework's base (framework/*.h) includes only base and itself"
      ;;
    pkg/client/*)
      [[ $inc != framework/* && $inc != pkg/tf/* ]] ||
        broke "pkg/client never includes framework or pkg/tf"
      ;;
    pkg/tf/*)
      if [[ $inc == framework/tf5server/* || $inc == framework/plugin/* || $inc == proto/* ]]; then
        # Exemption: these check the executable and the schema as served.
        [[ $file == pkg/tf/process_tests/* || $file == pkg/tf/docs_check/* ]] ||
          broke "pkg/tf never includes framework/tf5server, framework/plugin or proto" \
               "(only pkg/tf/process_tests and pkg/tf/docs_check)"
      fi
      ;;
    standin/*)
      [[ $inc != framework/* && $inc != pkg/tf/* ]] ||
        broke "standin never includes framework or pkg/tf"
      ;;
    testsupport/*)
      [[ $inc == base/* || $inc == testsupport/* ]] ||
        broke "testsupport includes only base and testsupport"
      ;;
  esac
}

failures=0
while IFS= read -r line; do
  # line: FILE:LINE:#include "INC"
  file=${line%%:*}
  rest=${line#*:}
  number=${rest%%:*}
  inc=${rest#*\"}
  inc=${inc%%\"*}
  broken_rule "$file" "$inc"
  if [ -n "$rule" ]; then
    echo "$file:$number: includes \"$inc\": $rule"
    failures=$((failures + 1))
  fi
done < <(git ls-files -z --cached --others --exclude-standard -- '*.h' '*.cc' |
           xargs -0 -r grep -sHnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' || true)

if ((failures)); then
  echo "check-layers: $failures include(s) cross a layer the wrong way" >&2
  exit 1
fi
echo "check-layers: ok"
