#!/usr/bin/env bash
# Counts the possible answers of a secret formula over the 531,441 codes (six digits
# 1 to 9) and the chance of the best single guess, the answer that the most codes
# share: what a client that always sends that one answer wins per try.
#
# Usage: scripts/compte_reponses.sh FORMULA [FORMULA...]
#   e.g. scripts/compte_reponses.sh 1+2+3 2*5+1*6*3
# The formula is evaluated as the server does: positions 1 to 6 of the code joined by
# "+" or "*", strictly from left to right, at most ten characters; a result that
# does not fit 16 bits is never accepted, so the codes that give one are counted apart.
set -euo pipefail
[ $# -ge 1 ] || { sed -n '2,10p' "$0"; exit 2; }
for formule in "$@"; do
  if ! [[ "$formule" =~ ^([1-6]([+*][1-6]){0,4}([+*])?)?$ ]]; then
    echo "compte_reponses: \"$formule\" is not a formula (positions 1-6 joined by + or *, at most ten characters)" >&2
    exit 2
  fi
  awk -v f="$formule" 'BEGIN {
    n = length(f); total = 0; hors = 0
    for (c = 0; c < 531441; c++) {
      x = c
      for (i = 1; i <= 6; i++) { d[i] = x % 9 + 1; x = int(x / 9) }
      p = substr(f, 1, 1); r = (p >= "1" && p <= "6") ? d[p + 0] : 0
      for (j = 2; j <= n; j += 2) {
        o = substr(f, j, 1); p = substr(f, j + 1, 1)
        v = (p >= "1" && p <= "6") ? d[p + 0] : 0
        if (o == "+") r += v; else if (o == "*") r *= v
      }
      if (r > 32767) { hors++; continue }
      if (!(r in nb)) total++
      nb[r]++
    }
    best = -1; m = 0
    for (r in nb) if (nb[r] > m || (nb[r] == m && r + 0 < best)) { m = nb[r]; best = r + 0 }
    printf "%s: %d possible answers; best guess %d, right for %d of 531441 codes (%.3f %%, 1 try in %.0f)", \
      f, total, best, m, 100 * m / 531441, 531441 / m
    if (hors) printf "; %d codes give no 16-bit answer", hors
    printf "\n"
  }'
done
