#!/usr/bin/env bash
# The manual pages made by the build: qvn.conf(5) shows every key README shows, qvn-admin(1)
# every command qvn-admin knows, qvn(1) the run modes, exit statuses, console and files.
# Usage: tst_manpages.sh SOURCE_DIR MAN_DIR QVN_ADMIN
set -euo pipefail
src=$1 man=$2 admin=$3
fail() { echo "FAIL: $*"; exit 1; }
export LANG=C.UTF-8 MANWIDTH=200
# As man shows it, with runs of blanks and line ends made one blank (phrases may wrap).
show() { man -l "$man/$1" 2>/dev/null | col -b | tr -s ' \t\n' '   '; }
for page in qvn.1 qvn.conf.5 qvn-admin.1; do
  [ -s "$man/$page" ] || fail "no manual page $man/$page"
done

conf=$(show qvn.conf.5)
keys=$("$src/tests/packaging/readme-keys" "$src/README.md")
[ "$(wc -l <<<"$keys")" -ge 15 ] || fail "too few keys read from README.md: $keys"
for key in $keys; do
  grep -qF -- "$key" <<<"$conf" || fail "qvn.conf(5) does not show $key"
done
for word in "DEFAULTS AND BAD VALUES" "exits with status 2" "QVN_UI"; do
  grep -qF -- "$word" <<<"$conf" || fail "qvn.conf(5) does not say \"$word\""
done

commands=$(ASAN_OPTIONS=detect_leaks=0 "$admin" --help | awk '/^Commands:/{c=1; next} c && /^  [a-z]/{print $1} c && /^$/{exit}')
[ "$(wc -l <<<"$commands")" -ge 13 ] || fail "too few qvn-admin commands: $commands"
adminpage=$(show qvn-admin.1)
for c in $commands; do
  grep -qF -- "Usage: qvn-admin $c" <<<"$adminpage" || fail "qvn-admin(1) lacks the help of $c"
done
for word in "SIGNED DELIVERY" "000123.manifest.sig" "updater_key=<old>,<new>"; do
  grep -qF -- "$word" <<<"$adminpage" || fail "qvn-admin(1) does not say \"$word\""
done

qvnpage=$(show qvn.1)
for word in "RUN MODES AND EXIT STATUS" "update check and list fetch" "130" "CONSOLE AND WINDOW" \
            "standard input" "FILES" "qvsys.mdw" "Download.Log" "qvn-update.timer" "--version"; do
  grep -qF -- "$word" <<<"$qvnpage" || fail "qvn(1) does not say \"$word\""
done
echo "manual pages: ok ($(wc -w <<<"$keys") keys, $(wc -w <<<"$commands") commands)"
