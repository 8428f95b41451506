#!/bin/sh
# Fails when the Windows executable $1 imports a DLL other than the system
# DLLs named after it (case ignored): the program must run as one file.
#
#   check_imports.sh PROGRAM.exe KERNEL32.dll USER32.dll ...
set -eu
program=$1
shift
imports=$(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$imports" ] || { echo "no imports read from $program" >&2; exit 1; }
status=0
for dll in $imports; do
  allowed=no
  for system in "$@"; do
    [ "$(echo "$dll" | tr A-Z a-z)" = "$(echo "$system" | tr A-Z a-z)" ] && allowed=yes
  done
  [ $allowed = yes ] || { echo "$program imports $dll" >&2; status=1; }
done
echo "$program imports:" $imports
exit $status
