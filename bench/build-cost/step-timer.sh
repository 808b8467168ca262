#!/bin/sh
# Records each compile or link step's CPU time and peak memory.
out=unknown
prev=
for a in "$@"; do
  if [ "$prev" = "-o" ]; then out=$a; fi
  prev=$a
done
exec /usr/bin/time -a -o "${STEP_LOG:-steps.txt}" -f "%e %U %S %M $out" "$@"
