#!/usr/bin/env bash
# Installs what is missing, builds, starts the instrument emulator on
# 127.0.0.1:4444 and the program against it, with a data folder of its own
# (default ~/.local/share/vosmikview-demo, or the folder given as argument)
# that holds everything the program writes: its settings, database, result
# folders and the assay's diagnostic files.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/install-deps.sh
vv_install_deps run

root=$(pwd)
data_dir=${1:-"$HOME/.local/share/vosmikview-demo"}
mkdir -p "$data_dir"
data_dir=$(cd "$data_dir" && pwd)

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# An optimised build of its own, apart from the developers' Debug build; only
# what is run here.
build=build-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target vosmikview vosmik-emulator vosmik-probe

export VOSMIK_BROADCAST_TARGETS=127.255.255.255
export FIREBIRD_LOCK="$data_dir/firebird-lock"
mkdir -p "$FIREBIRD_LOCK"

emulator="$root/$build/tests/emulator/vosmik-emulator"
"$emulator" --port 4444 --demo &
emu_pid=$!
trap 'kill "$emu_pid" 2>/dev/null || true' EXIT
sleep 0.5

program="$root/$build/app/vosmikview"
if [ -x "$program" ]; then
  export XDG_CONFIG_HOME="$data_dir/config"
  mkdir -p "$XDG_CONFIG_HOME"
  "$root/scripts/demo-settings.sh" "$data_dir" 2>/dev/null || true
  VOSMIK_PROGRAM="$program" "$root/scripts/demo-run.sh" "$data_dir"
else
  # Until the program's window exists: connect, identify and print.
  "$root/$build/tests/device/vosmik-probe" "NETW/127.0.0.1/4444/3000"
fi
