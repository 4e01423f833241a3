#!/usr/bin/env bash
# Checks that a module library exports exactly getModuleProperties and
# makeModule as defined functions. A Windows DLL is read from its export and
# import tables (objdump -p; OBJDUMP names the target's objdump): its two
# exports must carry their plain names, and it may import from nothing but
# the system's own DLLs, so that it loads on any Windows without the
# compiler's runtime beside it.
set -euo pipefail
lib=${1:?usage: check-exports.sh MODULE.sem}
expected="getModuleProperties makeModule "

if [ "$(head -c 2 "$lib")" != "MZ" ]; then
  exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
  if [ "$exports" != "$expected" ]; then
    echo "$lib exports [$exports], expected [$expected]" >&2
    exit 1
  fi
  echo "$lib exports exactly getModuleProperties and makeModule"
  exit 0
fi

table=$("${OBJDUMP:-objdump}" -p "$lib")
# The name pointer table lists one "[ n] name" line per exported name.
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
               on && /^[[:space:]]*\[ *[0-9]+\]/ {print $NF; next}
               on {on = 0}' <<<"$table" | sort | tr '\n' ' ')
imports=$(awk '/DLL Name:/ {print $3}' <<<"$table" | sort -u | tr '\n' ' ')
status=0
if [ "$exports" != "$expected" ]; then
  echo "$lib exports [$exports], expected [$expected]" >&2
  status=1
fi
for dll in $imports; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll | user32.dll | advapi32.dll | ntdll.dll) ;;
    *)
      echo "$lib imports $dll, which is not a system DLL; link the runtime statically (-static)" >&2
      status=1
      ;;
  esac
done
[ $status -eq 0 ] && echo "$lib exports exactly getModuleProperties and makeModule; imports only [$imports]"
exit $status
