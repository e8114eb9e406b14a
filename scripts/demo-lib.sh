# Shell functions that run.sh and its check share; sourced, not run.

# Prints the message and ends the script with failure.
vv_die() {
  echo "run.sh: $*" >&2
  exit 1
}

# Refuses a data folder that a running program holds (the program takes the
# same lock on the same file; the system drops it when the program ends).
vv_require_free_data_folder() {
  local data_dir=$1
  if ! flock -n -E 75 "$data_dir/.vosmikview.lock" true; then
    vv_die "VosmikView is already running with the data folder $data_dir; close it first (or give ./run.sh another data folder)."
  fi
}

# Starts the demo's emulator in the background on 127.0.0.1:PORT (0: a free
# port), its output in LOG, and waits until it listens. Sets vv_emu_pid and
# vv_emu_port; stops the script with the reason when it cannot listen.
#   vv_start_emulator EMULATOR PORT LOG [OPTION...]
vv_start_emulator() {
  local emulator=$1 port=$2 log=$3
  shift 3
  "$emulator" --port "$port" --demo "$@" >"$log" 2>&1 &
  vv_emu_pid=$!
  local i
  for i in $(seq 1 100); do
    if grep -q "listening on" "$log"; then
      vv_emu_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log" | head -n 1)
      return 0
    fi
    if ! kill -0 "$vv_emu_pid" 2>/dev/null; then
      cat "$log" >&2
      if [ "$port" != 0 ]; then
        vv_die "the instrument emulator cannot listen on 127.0.0.1:$port: another program (perhaps another ./run.sh) holds the port."
      fi
      vv_die "the instrument emulator did not start."
    fi
    sleep 0.1
  done
  vv_die "the instrument emulator did not report listening within 10 s."
}
