#!/usr/bin/env bash
# Builds the packages as a user gets them and tries each one: the Debian package, made
# from a Release build and copied to build/quorp_VERSION_ARCH.deb, is unpacked into a
# scratch root, where quorp --version, man quorp and the completion of one option must
# work, and apt-get must find everything it depends on; the Windows ZIP, made from the
# Windows build (scripts/windows.sh makes it when it is not there), must hold quorp.exe,
# the manual and the README, and its quorp.exe must run under Wine.
# QUORP_JOBS (default: the core count) sets the builds' jobs.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
jobs=${QUORP_JOBS:-$(nproc)}
version=$(sed -n 's/^project(quorp VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

echo "-- the Debian package"
build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORP_WERROR=ON -DQUORP_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
rm -f "$build"/quorp_*.deb build/quorp_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
arch=$(dpkg --print-architecture)
deb=build/quorp_${version}_$arch.deb
cp "$build/quorp_${version}_$arch.deb" "$deb"

fields=$(dpkg-deb -f "$deb" Package Version Architecture)
[ "$fields" = "$(printf 'Package: quorp\nVersion: %s\nArchitecture: %s' "$version" "$arch")" ] ||
  fail "the package's control fields: $fields"
# Owned by root, and nothing but these files (the directories aside).
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing")
expected='./usr/bin/quorp
./usr/share/bash-completion/completions/quorp
./usr/share/doc/quorp/copyright
./usr/share/man/man1/quorp.1.gz'
[ "$files" = "$expected" ] || fail "the package holds: $files"
[ -z "$(awk '$2 != "root/root"' <<<"$listing")" ] || fail "files not owned by root: $listing"
apt-get install --simulate -q "./$deb" >"$scratch/apt.log" 2>&1 ||
  fail "apt-get cannot install it: $(cat "$scratch/apt.log")"

dpkg -x "$deb" "$scratch/root"
usr=$scratch/root/usr
out=$(timeout 20 "$usr/bin/quorp" --version </dev/null) || fail "quorp --version ended with $?"
[ "$(head -n 1 <<<"$out")" = "quorp $version"$'\r' ] || fail "quorp --version printed: $out"
page=$(MANPATH="$usr/share/man" man -w quorp 2>&1) || true
[ "$page" = "$usr/share/man/man1/quorp.1.gz" ] || fail "man does not find the page: $page"
shown=$(MANPATH="$usr/share/man" MANPAGER=cat MANWIDTH=80 timeout 20 man quorp 2>&1) || fail "man quorp failed"
grep -q '^NAME$' <<<"$shown" && grep -q '^ *quorp *- download one resource' <<<"$shown" ||
  fail "man quorp shows: $(head -n 5 <<<"$shown")"
# The completion of "--tim", as the shell asks for it after a Tab.
words=$(bash -c 'source "$1" && complete -p quorp >/dev/null && COMP_LINE="quorp --tim" &&
  COMP_POINT=${#COMP_LINE} && COMP_WORDS=(quorp --tim) && COMP_CWORD=1 && _quorp quorp --tim quorp &&
  printf "%s\n" "${COMPREPLY[@]}"' bash "$usr/share/bash-completion/completions/quorp" 2>&1) || true
[ "$words" = $'--timing:on\n--timing:off' ] || fail "the completion of --tim: $words"
[ "$failures" -ne 0 ] || echo "$deb: quorp --version, man quorp and the completion of --tim work"

echo "-- the Windows ZIP"
windows=build/windows
[ -f "$windows/CMakeCache.txt" ] || scripts/windows.sh build >/dev/null
cmake --build "$windows" -j "$jobs" --target quorp quorp_manual_html >/dev/null
rm -f "$windows"/quorp-*.zip
(cd "$windows" && cpack -G ZIP >cpack.log 2>&1) || { cat "$windows/cpack.log"; exit 1; }
zip=$windows/quorp-$version-win64.zip
listing=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
expected="quorp-$version-win64/README.txt
quorp-$version-win64/quorp.exe
quorp-$version-win64/quorp.html"
[ "$listing" = "$expected" ] || fail "the ZIP holds: $listing"
unzip -q "$zip" -d "$scratch/zip"
folder=$scratch/zip/quorp-$version-win64
grep -q $'^  quorp\.exe --help\r$' "$folder/README.txt" || fail "README.txt does not end its lines in CR LF"
grep -q '<title>QUORP(1)</title>' "$folder/quorp.html" || fail "quorp.html is no rendered manual page"
# The prefix and the fixed layout of scripts/windows.sh; a Wine server of our own, waited for.
export WINEPREFIX="$root/$windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
status=0
wine=(setarch "$(uname -m)" -R /usr/lib/wine/wine64)
out=$(cd "$folder" && timeout 120 "${wine[@]}" ./quorp.exe --version </dev/null 2>/dev/null) || status=$?
timeout 60 /usr/lib/wine/wineserver -w || true
[ "$status" -eq 0 ] || fail "quorp.exe --version under Wine ended with $status"
[ "$(head -n 1 <<<"$out")" = "quorp $version"$'\r' ] || fail "quorp.exe --version printed: $out"
[ "$failures" -ne 0 ] || echo "$zip: quorp.exe, quorp.html and README.txt; quorp.exe --version runs under Wine"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
