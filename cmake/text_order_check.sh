#!/usr/bin/env bash
# text_order_check.sh PROGRAM LIST: checks that the link placed PROGRAM's code in the order LIST
# gives (cmake/TextOrder.cmake). The program's own functions, each in a section of its own, must
# lie in .text in the order LIST names them; a name the program defines twice (a local function
# of two files) or not at all is passed over. Fails when fewer than 100 of the listed functions
# can be checked, so a list that no longer fits the code shows.
set -euo pipefail
program="$1"
list="$2"
read -r start size < <(readelf -SW "$program" |
  sed -n 's/^ *\[ *[0-9]*\] \.text  *PROGBITS  *\([0-9a-f]*\) [0-9a-f]* \([0-9a-f]*\) .*/\1 \2/p') ||
  { echo "no .text in $program" >&2; exit 1; }
# Addresses as nm prints them, 16 hexadecimal digits, compared as strings ("x" first, so that
# awk never reads one as a number): in that form they sort as the numbers do.
lo="$(printf '%016x' $((16#$start)))"
hi="$(printf '%016x' $((16#$start + 16#$size)))"
nm --defined-only "$program" | awk -v lo="x$lo" -v hi="x$hi" '
  FNR == NR {
    if ($2 ~ /^[tTwW]$/ && length($1) == 16) { defs[$3]++; at[$3] = "x" $1 }
    next
  }
  $1 ~ /^_ZN8ovpolicy/ && defs[$1] == 1 && at[$1] >= lo && at[$1] < hi {
    checked++
    if (checked > 1 && at[$1] < last) {
      misplaced++
      if (misplaced <= 5) printf "%s (line %d) lies before %s\n", $1, FNR, lastName
    }
    last = at[$1]; lastName = $1
  }
  END {
    printf "%d listed functions checked, %d out of order\n", checked, misplaced
    exit (checked < 100 || misplaced > 0) ? 1 : 0
  }
' - "$list"
