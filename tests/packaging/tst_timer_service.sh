#!/usr/bin/env bash
# The scheduled run, once: the command lines of qvn-update.service (ExecStart=, with its
# Environment= and its closed standard input) are started directly, as systemd would start
# them (systemd is not PID 1 here), in a sandbox installation against a local update site
# (pyftpdlib and Python's HTTP server on loopback, as scripts/demo sets them up). The output
# must land where README says: standard output and standard error (the journal under
# systemd; here a captured file), and the day's download log in <base>/Dload.
# Usage: tst_timer_service.sh SOURCE_DIR QVN QVN_ADMIN SERVICE_FILE TIMER_FILE INSTALL_BASE
set -euo pipefail
src=$1 qvn=$2 admin=$3 service=$4 timer=$5 installed=$6
fail() { echo "FAIL: $*"; exit 1; }

# ---- the units say what README says ----
grep -qx 'Type=oneshot' "$service" || fail "the service is not Type=oneshot"
grep -qx 'StandardInput=null' "$service" || fail "the service does not close standard input"
grep -qx 'Environment=QVN_UI=console' "$service" || fail "the service does not ask for the console"
grep -qx 'StandardOutput=journal' "$service" || fail "the service's output does not go to the journal"
mapfile -t execs < <(sed -n 's/^ExecStart=//p' "$service")
[ "${#execs[@]}" -eq 2 ] && [ "${execs[0]}" = "$installed/sys/qvn 1" ] && [ "${execs[1]}" = "$installed/sys/qvn 2" ] \
  || fail "the service does not run \"qvn 1\" then \"qvn 2\": ${execs[*]}"
grep -q '^OnCalendar=' "$timer" && grep -q '^RandomizedDelaySec=' "$timer" && grep -qx 'Persistent=true' "$timer" \
  && grep -qx 'WantedBy=timers.target' "$timer" || fail "the timer is not a randomized daily timer"
mapfile -t environment < <(sed -n 's/^Environment=//p' "$service")

work=$(mktemp -d /tmp/qvn-timer.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
base="$work/base"; sys="$base/sys"; site="$work/site"
mkdir -p "$sys" "$base/Dload" "$site/www/dload" "$site/www/files"

# ---- the update site (as scripts/demo) ----
printf '[mainte]\r\nqvn_version=2013.911.1\r\n' > "$site/www/itest.txt"
head -c 20000 /dev/urandom > "$site/www/files/program.dat"
printf 'customer data of 000123\n' > "$site/www/dload/qvp000123.dat"
conn='URL=127.0.0.1;UserName=jx-isv01;Password=47qhn615wz;'
{
  echo "connection,remote_root,remote_folder,local_folder,name,date,size"
  echo "\"$conn\",/www/files/,,files\\,program.dat,$(date '+%Y-%m-%d %H:%M:%S'),20000"
} > "$work/manifest.csv"
ASAN_OPTIONS=detect_leaks=0 "$admin" create-list --key-a 5A --key-b 3C "$work/manifest.csv" \
  "$site/www/dload/000123.mdb" >/dev/null
start_server() { local out="$1"; shift; /usr/bin/python3 "$@" > "$out" 2>&1 & pids+=($!); }
port_of() {
  for _ in $(seq 100); do grep -q '^PORT ' "$1" 2>/dev/null && break; sleep 0.1; done
  awk '/^PORT /{print $2; exit}' "$1"
}
start_server "$work/ftp.out" "$src/tests/support/ftpserver.py" --root "$site" --host 127.0.0.1 \
  --account jx-isv01:47qhn615wz
start_server "$work/http.out" "$src/tests/support/httpd.py" --root "$site/www" --log "$work/http.log"
ftp_port=$(port_of "$work/ftp.out"); http_port=$(port_of "$work/http.out")
[ -n "$ftp_port" ] && [ -n "$http_port" ] || { cat "$work"/*.out; fail "the local site did not start"; }

# ---- the installation, laid out as the package lays it out, with the example qvn.conf ----
cp "$qvn" "$sys/qvn"
printf 'プログラム=123\r\n暗号１=3C\r\nレジストリ=Timer\r\n' | iconv -f UTF-8 -t CP932 > "$sys/qv.ini"
: > "$sys/qvsys.mdw"
export XDG_CONFIG_HOME="$base/config" XDG_RUNTIME_DIR="$work"
mkdir -p "$XDG_CONFIG_HOME/qvn"
# What the business application leaves in the settings: where it is installed, and nothing
# to start after the installation.
printf '[setup]\npath=%s\n[mainte]\nmainte.flg=0120\n' "$base" > "$XDG_CONFIG_HOME/qvn/Timerqv.ini"
cp "$src/packaging/qvn.conf.example" "$sys/qvn.conf"
: > "$sys/qvp000123.dat"
"$sys/qvn" 0 </dev/null > "$work/example.out" 2>&1 || { cat "$work/example.out"; fail "the example qvn.conf is refused"; }
rm "$sys/qvp000123.dat"
# The site's settings; [ui] mode=window: only the unit's QVN_UI=console keeps this run
# off the display.
cat > "$sys/qvn.conf" <<CONF
[sites]
host0=127.0.0.3
host1=127.0.0.1
host2=127.0.0.2
[ports]
ftp=$ftp_port
http=$http_port
[ui]
mode=window
[system]
shutdown_command=/bin/true
CONF

# ---- the service's command lines, in order; a failing one ends the service (oneshot) ----
journal="$work/journal"
for cmd in "${execs[@]}"; do
  read -r -a argv <<<"$cmd"
  argv[0]="$sys/qvn"
  echo "== ExecStart: $cmd" >> "$journal"
  set +e
  env -u DISPLAY -u WAYLAND_DISPLAY "${environment[@]}" "${argv[@]}" </dev/null >> "$journal" 2>&1
  status=$?
  set -e
  [ "$status" -eq 0 ] || { cat "$journal"; fail "\"$cmd\" exited $status"; }
done
cat "$journal"

# ---- where README says the output lands ----
grep -qF 'DL終了' "$journal" || fail "the installation's end is not in the output"
[ -f "$sys/qvp000123.dat" ] || fail "the update check did not fetch the customer data file"
[ -f "$base/Dload/000123.mdb" ] || fail "the update check did not fetch the list"
cmp -s "$site/www/files/program.dat" "$base/Dload/files/program.dat" || fail "the listed file was not installed"
logs=("$base"/Dload/*Download.Log)
[ -f "${logs[0]}" ] || fail "no download log in Dload"
iconv -f CP932 -t UTF-8 "${logs[0]}" | grep -qF 'DL終了' || fail "the download log lacks the installation's end"
echo "timer service: ok (output captured, download log ${logs[0]##*/})"
