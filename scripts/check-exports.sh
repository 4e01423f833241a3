#!/usr/bin/env bash
# Checks that a module library exports exactly getModuleProperties and
# makeModule as defined functions.
set -euo pipefail
lib=${1:?usage: check-exports.sh MODULE.sem}
exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$exports" != "getModuleProperties makeModule " ]; then
  echo "$lib exports [$exports], expected [getModuleProperties makeModule ]" >&2
  exit 1
fi
echo "$lib exports exactly getModuleProperties and makeModule"
