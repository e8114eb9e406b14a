#!/usr/bin/env bash
# Installs what is missing, builds, starts the instrument emulator on
# 127.0.0.1:4444 and the program against it, with a data folder of its own
# (default ~/.local/share/vosmikview-demo, or the folder given as argument)
# that holds everything the program writes: its settings, database, result
# folders and the assay's diagnostic files.
#   ./run.sh [DATA_FOLDER]
#   ./run.sh --check    the same, without a window: measures one core in a
#                       fresh data folder and checks what was stored
#                       (scripts/demo-check.sh)
set -euo pipefail
cd "$(dirname "$0")"
. scripts/install-deps.sh
. scripts/demo-lib.sh
check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
  [ $# -eq 0 ] || vv_die "--check takes no data folder: it makes a fresh one."
fi
vv_install_deps run

root=$(pwd)
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# An optimised build of its own, apart from the developers' Debug build; only
# what is run here, and the firmware container tool.
build=build-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target vosmikview vosmik-emulator vosmik-mkkpt

export VOSMIK_PROGRAM="$root/$build/app/vosmikview"
export VOSMIK_EMULATOR="$root/$build/tests/emulator/vosmik-emulator"
export VOSMIK_BROADCAST_TARGETS=127.255.255.255

if [ $check -eq 1 ]; then
  # Bounded: a check that hangs fails.
  exec timeout --kill-after=10 600 "$root/scripts/demo-check.sh"
fi

data_dir=${1:-"$HOME/.local/share/vosmikview-demo"}
mkdir -p "$data_dir"
data_dir=$(cd "$data_dir" && pwd)
vv_require_free_data_folder "$data_dir"

export FIREBIRD_LOCK="$data_dir/firebird-lock"
export XDG_CONFIG_HOME="$data_dir/config"
mkdir -p "$FIREBIRD_LOCK" "$XDG_CONFIG_HOME"

vv_start_emulator "$VOSMIK_EMULATOR" 4444 "$data_dir/emulator.log"
trap 'kill "$vv_emu_pid" 2>/dev/null || true' EXIT

VOSMIK_PORT=4444 "$root/scripts/demo-settings.sh" "$data_dir"
"$root/scripts/demo-run.sh" "$data_dir"
