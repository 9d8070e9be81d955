#!/usr/bin/env bash
# option_lists_test.sh - every option of the usage text stands in README's options table, in
# the usage text's order, and the bash completion offers it; the completion's own rules
# (file names after -f, nothing for a free value) on a small scratch directory; and the
# generator's rules on a usage text of forms that no option has yet (a file after the
# colon beside a value to pick, a placeholder beside a word).
# Usage: option_lists_test.sh QUORP COMPLETION README CMAKE GENERATOR TEMPLATE
set -euo pipefail
quorp=${1:?quorp binary}
completion=${2:?completion file}
readme=${3:?README.md}
cmake=${4:?cmake}
generator=${5:?cmake/completion.cmake}
template=${6:?packaging/quorp.bash.in}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# An option is the first word of a usage line of one tab and a "-" word; --help without a
# URL prints the usage twice.
usage=$(timeout 20 "$quorp" --help </dev/null | tr -d '\r')
options=$(awk -F'\t' '/^\t-/ { split($2, w, " "); if (!seen[w[1]]++) print w[1] }' <<<"$usage")
[ "$(wc -l <<<"$options")" -ge 20 ] || { echo "FAIL: too few options read from the usage text: $options"; exit 1; }

# The options in the first cell of each row of the first "| Option |" table, in order, each
# once, as the usage text gives them (-f for a name and -f - are one option there).
listed=$(awk '
  /^\| Option \|/ { inside = 1; next }
  inside && !/^\|/ { exit }
  inside {
    split($0, cells, "|")
    cell = cells[2]
    while (match(cell, /`[^`]*`/)) {
      split(substr(cell, RSTART + 1, RLENGTH - 2), w, " ")
      if (w[1] ~ /^-/ && !seen[w[1]]++) print w[1]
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
# The shell lists what is offered in its own order: compared as sets.
check() {
  local label=$1 line=$2 expected got
  expected=$(sort <<<"$3")
  got=$(offered "$line" | sort)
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

# The generator on a usage text of its own, printed as quorp prints it (CR LF, tabs).
gen=$(mktemp -d)
trap 'rm -rf "$scratch" "$gen"' EXIT
cat >"$gen/fake" <<'FAKE'
#!/usr/bin/env bash
if [ "$1" = --version ]; then printf 'fake 0\r\n'; exit 0; fi
printf '%s\r\n' NAME $'\tfake' DESCRIPTION $'\t-x' $'\t\tA flag.' $'\t-o outfile' $'\t-t tag' \
  $'\t--report:FILE' $'\t--report:-' $'\t--proxy:URL' $'\t--proxy:none' $'\t--pin:HOST:PORT:ADDR' \
  $'\t--verb:GET (default)' $'\t--verb:PUT' $'\t url' $'\t\t-z is no option here.'
FAKE
chmod +x "$gen/fake"
"$cmake" -DQUORP="$gen/fake" -DTEMPLATE="$template" -DOUTPUT="$gen/fake.bash" -P "$generator" >/dev/null
# shellcheck source=/dev/null
source "$gen/fake.bash"
check "the flags and the options that take an argument" "quorp -" \
  $'-x\n-o\n-t\n--report:-\n--proxy:none\n--verb:GET\n--verb:PUT\n--proxy:\n--pin:\n--report:'
check "a file name after -o, whose word says file" "quorp -o sa" "saved.bin"
check "nothing after -t" "quorp -t sa" ""
check "a file name or the word beside FILE" "quorp --report:" $'saved.bin\n-'
check "a file name after --report:" "quorp --report:sa" "saved.bin"
check "a placeholder beside a word" "quorp --pro" $'--proxy:none\n--proxy:'
check "a placeholder with colons of its own" "quorp --pin:" ""
check "capitals beside each other are values to pick" "quorp --verb:" $'GET\nPUT'

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "$(wc -l <<<"$options") options of the usage text listed in README and completed"
