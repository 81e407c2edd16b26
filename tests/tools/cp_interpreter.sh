#!/bin/sh
# A command interpreter that makes the copy with cp, as a user's COMSPEC may: called as
# vorak calls it, with /C and the text "copy SOURCE TARGET".
set -f
set -- $2
[ "$#" -eq 3 ] || { echo "cp_interpreter.sh: not a copy: $*" >&2; exit 1; }
exec cp -- "$2" "$3"
