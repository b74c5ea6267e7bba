#!/usr/bin/env bash
# The installer imports from system DLLs only and exports MainWndProc,
# DdeCallback and FileHook by name from the module "setup32.exe".
# Usage: check_pe_tables.sh OBJDUMP SETUP32_EXE
set -eu
objdump=$1 exe=$2
[ -f "$exe" ] || { echo "check_pe_tables: $exe: no such file" >&2; exit 1; }
dump=$("$objdump" -p "$exe") || { echo "check_pe_tables: $objdump -p $exe failed" >&2; exit 1; }
status=0

# System DLLs of every Windows version the installer runs on.
allowed='^(kernel32|user32|gdi32|comdlg32|msvcrt)\.dll$'
dlls=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
[ -n "$dlls" ] || { echo "check_pe_tables: $exe: no imports found" >&2; status=1; }
for dll in $dlls; do
  if ! [[ $dll =~ $allowed ]]; then
    echo "check_pe_tables: $exe imports from $dll, which is not a system DLL" >&2
    status=1
  fi
done

module=$(printf '%s\n' "$dump" | sed -n 's/^Name[[:space:]]\+[0-9a-fA-F]\+[[:space:]]\+//p' | head -n 1)
if [ "$module" != "setup32.exe" ]; then
  echo "check_pe_tables: $exe: export table names module '${module}', not 'setup32.exe'" >&2
  status=1
fi

# The name pointer table lists "[ n] Name" lines, one per exported name.
exports=$(printf '%s\n' "$dump" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]\+\][[:space:]]\+//p' | sort)
expected=$(printf '%s\n' DdeCallback FileHook MainWndProc)
if [ "$exports" != "$expected" ]; then
  echo "check_pe_tables: $exe exports:" >&2
  printf '  %s\n' ${exports:-(none)} >&2
  echo "expected exactly: DdeCallback FileHook MainWndProc" >&2
  status=1
fi

[ $status -eq 0 ] && echo "check_pe_tables: $exe: imports ($(echo $dlls)) and exports ok"
exit $status
