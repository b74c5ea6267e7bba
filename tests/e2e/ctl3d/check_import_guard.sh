#!/usr/bin/env bash
# The installer's import-table check against two programs with its exports:
# one importing only system libraries passes, one importing Ctl3d32.dll
# statically fails, naming that library.
# Usage: check_import_guard.sh CHECKER OBJDUMP SYSTEM_ONLY_EXE CTL3D_IMPORT_EXE
set -u
checker=$1 objdump=$2 good=$3 bad=$4
status=0
if ! out=$(bash "$checker" "$objdump" "$good" 2>&1); then
  echo "import guard: a program importing system libraries only was refused:"
  echo "$out"
  status=1
fi
if out=$(bash "$checker" "$objdump" "$bad" 2>&1); then
  echo "import guard: a program importing Ctl3d32.dll statically passed:"
  echo "$out"
  status=1
elif ! grep -q 'imports from ctl3d32.dll, which is not a system DLL' <<<"$out"; then
  echo "import guard: refused, but not for its import of Ctl3d32.dll:"
  echo "$out"
  status=1
elif [ "$(grep -c 'check_pe_tables:' <<<"$out")" -ne 1 ]; then
  echo "import guard: refused for more than its import of Ctl3d32.dll:"
  echo "$out"
  status=1
fi
[ $status -eq 0 ] && echo "import guard: system imports pass, a static Ctl3d32.dll import is refused"
exit $status
