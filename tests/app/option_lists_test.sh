#!/usr/bin/env bash
# option_lists_test.sh - every option of the usage text stands in README's options table, in
# the usage text's order, and the bash completion offers it; the completion's own rules
# (file names after -f, nothing for a free value) on a small scratch directory.
# Usage: option_lists_test.sh QUORP COMPLETION README
set -euo pipefail
quorp=${1:?quorp binary}
completion=${2:?completion file}
readme=${3:?README.md}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# An option is the first word of a usage line of one tab and a "-" word; --help without a
# URL prints the usage twice.
usage=$(timeout 20 "$quorp" --help </dev/null | tr -d '\r')
options=$(awk -F'\t' '/^\t-/ { split($2, w, " "); if (!seen[w[1]]++) print w[1] }' <<<"$usage")
[ "$(wc -l <<<"$options")" -ge 20 ] || { echo "FAIL: too few options read from the usage text: $options"; exit 1; }

# The options in the first cell of each row of the first "| Option |" table, in order.
listed=$(awk '
  /^\| Option \|/ { inside = 1; next }
  inside && !/^\|/ { exit }
  inside {
    split($0, cells, "|")
    cell = cells[2]
    while (match(cell, /`[^`]*`/)) {
      split(substr(cell, RSTART + 1, RLENGTH - 2), w, " ")
      if (w[1] ~ /^-/) print w[1]
      cell = substr(cell, RSTART + RLENGTH)
    }
  }' "$readme")
if [ "$listed" != "$options" ]; then
  fail "README's options table is not the usage text's options in their order (< usage, > README):"
  diff <(echo "$options") <(echo "$listed") || true
fi

# shellcheck source=/dev/null
source "$completion"
# What the completion offers for the line up to the cursor at its end, one per line.
offered() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _quorp
  [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}"
}
offers() {
  local words
  words=$(offered "$1")
  grep -qxF -- "$2" <<<"$words"
}

while IFS= read -r option; do
  case $option in
    --*:*)
      name=${option%%:*}:
      value=${option#*:}
      # A value to pick, or a placeholder (N, FILE) for which "--name:" is offered.
      offers "quorp $name" "$value" && continue
      if [[ $value =~ ^[A-Z][A-Z0-9_:]*$ ]] && offers "quorp ${name%:}" "$name"; then continue; fi
      fail "the completion offers neither $value after $name nor $name for a placeholder"
      ;;
    *) offers "quorp ${option%?}" "$option" || fail "the completion does not offer $option for ${option%?}" ;;
  esac
done <<<"$options"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/saved.bin"
cd "$scratch"
check() {
  local label=$1 line=$2 expected=$3 got
  got=$(offered "$line")
  [ "$got" = "$expected" ] || fail "$label: for '$line' the completion offers '$got', not '$expected'"
}
check "a file name after -f" "quorp -f $scratch/sa" "$scratch/saved.bin"
check "a file name after -f, with options before it" "quorp --timing:on -f sa" "saved.bin"
check "a free value after -u" "quorp -u " ""
check "the URL" "quorp http://127.0.0.1:18080/sa" ""
check "a number of the user's own" "quorp --max-redirects:" ""
check "a value after the colon, which breaks the word" "quorp --method:H" "HEAD"
COMP_WORDBREAKS=$' \t\n"'"'"'><=;|&(' check "a value where the colon breaks no word" "quorp --method:H" "--method:HEAD"
# A placeholder that names a file (FILE) takes a file name after its colon.
while IFS= read -r option; do
  [[ $option == --*:*FILE* ]] || continue
  check "a file name after ${option%%:*}:" "quorp ${option%%:*}:$scratch/sa" "$scratch/saved.bin"
done <<<"$options"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "$(wc -l <<<"$options") options of the usage text listed in README and completed"
