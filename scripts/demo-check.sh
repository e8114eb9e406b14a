#!/usr/bin/env bash
# run.sh --check: the demo without a window. In a fresh data folder it starts
# the emulator (--demo) on a free port, writes the demo settings and database,
# starts the program on the offscreen platform (--check-core), waits until
# the program has attached its database and receives the instrument's
# events, sees a second program on the same data folder refused, measures
# one core, checks the result files and, after the program has ended on
# SIGTERM, the stored points. Any other outcome fails. run.sh bounds it in
# time; every wait here is bounded too.
#   VOSMIK_PROGRAM=... VOSMIK_EMULATOR=... scripts/demo-check.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/demo-lib.sh"
program=${VOSMIK_PROGRAM:?}
emulator=${VOSMIK_EMULATOR:?}

data_dir=$(mktemp -d "${TMPDIR:-/tmp}/vosmikview-check.XXXXXX")
export FIREBIRD_LOCK="$data_dir/firebird-lock"
export XDG_CONFIG_HOME="$data_dir/config"
export QT_QPA_PLATFORM=offscreen
mkdir -p "$FIREBIRD_LOCK" "$XDG_CONFIG_HOME"
out="$data_dir/program.out"
err="$data_dir/program.err"
prog_pid=""
vv_emu_pid=""
passed=0

finish() {
  [ -n "$prog_pid" ] && kill -KILL "$prog_pid" 2>/dev/null
  [ -n "$vv_emu_pid" ] && kill "$vv_emu_pid" 2>/dev/null
  if [ $passed -eq 1 ]; then
    rm -rf "$data_dir"
  else
    echo "run.sh --check: FAILED; the program's output:" >&2
    cat "$out" "$err" >&2 2>/dev/null || true
    echo "run.sh --check: its data folder is kept: $data_dir" >&2
  fi
}
trap finish EXIT

fail() {
  echo "run.sh --check: $*" >&2
  exit 1
}

# Waits up to SECONDS for a line matching PATTERN in the program's output;
# fails as soon as the program has ended.
wait_for_output() {
  local pattern=$1 seconds=$2 i
  for i in $(seq 1 $((seconds * 10))); do
    grep -q "$pattern" "$out" && return 0
    kill -0 "$prog_pid" 2>/dev/null || fail "the program ended while waiting for: $pattern"
    grep -q "check: failed" "$err" && fail "$(grep "check: failed" "$err")"
    sleep 0.1
  done
  fail "no \"$pattern\" within $seconds s"
}

vv_start_emulator "$emulator" 0 "$data_dir/emulator.log" --no-discovery --event-rate 20
echo "run.sh --check: emulator on 127.0.0.1:$vv_emu_port, data folder $data_dir"
VOSMIK_PORT=$vv_emu_port "$root/scripts/demo-settings.sh" "$data_dir"
vv_require_free_data_folder "$data_dir"

# The program reads a line on standard input for every core to measure.
mkfifo "$data_dir/cores"
"$root/scripts/demo-run.sh" "$data_dir" --check-core <"$data_dir/cores" >"$out" 2>"$err" &
prog_pid=$!
exec 3>"$data_dir/cores"
wait_for_output "check: database attached, instrument events on" 120

# A second program on the same data folder is refused before it connects.
set +e
second=$(cd "$data_dir" && timeout 60 "$program" 2>&1 </dev/null)
second_status=$?
set -e
[ $second_status -eq 1 ] || fail "a second program on the data folder ended with $second_status, not 1"
case $second in
  *"VosmikView is already running with the data folder $data_dir"*) ;;
  *) fail "a second program said: $second" ;;
esac

echo >&3
wait_for_output "check: core measured" 180
points=$(sed -n 's/^check: core measured, \([0-9]*\) points$/\1/p' "$out")
[ "${points:-0}" -gt 0 ] || fail "the core has no points"
echo "run.sh --check: one core measured, $points points"

# Result files: per segment a results table with rows (after the borehole
# name and the header) whose K, U and Th are above zero, and the spectra.
results=("$data_dir"/CHECK/*_res.csv)
[ -f "${results[0]}" ] || fail "no results table in $data_dir/CHECK"
for f in "${results[@]}"; do
  [ "$(tail -n +3 "$f" | wc -l)" -gt 0 ] || fail "no result rows in $f"
  tail -n +3 "$f" | awk -F';' '!($2 > 0 && $4 > 0 && $6 > 0) { bad = 1 } END { exit bad }' \
    || fail "K, U or Th not above zero in $f"
done
[ -n "$(find "$data_dir/CHECK" -name '*_S.spc')" ] || fail "no spectrum files in $data_dir/CHECK"

# SIGTERM ends the program the ordinary way.
kill -TERM "$prog_pid"
exec 3>&-
set +e
for i in $(seq 1 600); do
  kill -0 "$prog_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$prog_pid" 2>/dev/null && fail "the program did not end within 60 s of SIGTERM"
wait "$prog_pid"
status=$?
set -e
prog_pid=""
[ $status -eq 0 ] || fail "the program ended with $status after SIGTERM"
if grep -q "EngineCode" "$err"; then fail "the program printed engine codes"; fi

# The stored points, read by the database's own tool.
stored=$(echo "SELECT 'POINTS', COUNT(*) FROM DB_BOREHOLE_CORE_MEAS;" \
  | timeout 60 isql-fb -user SYSDBA -q "$data_dir/vosmikview.fdb" | awk '$1 == "POINTS" { print $2 }')
[ "${stored:-0}" -eq "$points" ] || fail "the database holds ${stored:-no} points, not $points"
echo "run.sh --check: passed ($points points in the database and the result files)"
passed=1
