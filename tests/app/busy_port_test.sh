#!/usr/bin/env bash
# run.sh's emulator start: a port that another emulator holds stops it with
# the reason, and a free port is reported back.
#   busy_port_test.sh EMULATOR
emulator=${1:?usage: busy_port_test.sh EMULATOR}
cd "$(dirname "$0")/../.."
. scripts/demo-lib.sh
dir=$(mktemp -d)
vv_start_emulator "$emulator" 0 "$dir/first.log" --no-discovery
first=$vv_emu_pid
trap 'kill "$first"; rm -rf "$dir"' EXIT
[ -n "$vv_emu_port" ] || { echo "no port reported"; exit 1; }
out=$( (vv_start_emulator "$emulator" "$vv_emu_port" "$dir/second.log" --no-discovery) 2>&1)
status=$?
echo "$out"
[ $status -ne 0 ] || { echo "a busy port was accepted"; exit 1; }
echo "$out" | grep -q "run.sh: the instrument emulator cannot listen on 127.0.0.1:$vv_emu_port: another program" \
  || { echo "no reason given"; exit 1; }
