#!/usr/bin/env bash
# Prepares the demo data folder for run.sh: a settings store with the
# emulator's connection string (127.0.0.1:VOSMIK_PORT, default 4444), the
# natural (uranium ore) energy-calibration reference unless another is
# chosen already (the demo instrument has no Cs-137 source; its core begins
# with uranium ore), and a measurement database in the data folder, created
# by the program VOSMIK_PROGRAM when missing and kept otherwise; the data
# folder is where the program writes its result files.
#   VOSMIK_PROGRAM=PROGRAM [VOSMIK_PORT=PORT] scripts/demo-settings.sh DATA_DIR
# XDG_CONFIG_HOME must point at the demo's configuration folder (run.sh sets it).
set -euo pipefail
data_dir=${1:?usage: demo-settings.sh DATA_DIR}
program=${VOSMIK_PROGRAM:?VOSMIK_PROGRAM must name the program that creates the database}
port=${VOSMIK_PORT:-4444}
[ -x "$program" ] || { echo "demo-settings.sh: $program is no program" >&2; exit 1; }
config_home=${XDG_CONFIG_HOME:-"$data_dir/config"}
conf="$config_home/Kestrane/VosmikView.conf"
database="$data_dir/vosmikview.fdb"
mkdir -p "$(dirname "$conf")"

# Sets key=value in [group] of the INI file, keeping every other line.
set_key() {
  local group=$1 key=$2 value=$3 tmp
  tmp=$(mktemp "$conf.XXXXXX")
  [ -f "$conf" ] || : >"$conf"
  awk -v group="[$group]" -v key="$key" -v value="$value" '
    BEGIN { in_group = 0; done = 0 }
    /^\[.*\]$/ {
      if (in_group && !done) { print key "=" value; done = 1 }
      in_group = ($0 == group)
    }
    in_group && index($0, key "=") == 1 { if (!done) { print key "=" value; done = 1 } ; next }
    { print }
    END {
      if (!done) {
        if (!in_group) { if (NR > 0) print ""; print group }
        print key "=" value
      }
    }' "$conf" >"$tmp"
  mv "$tmp" "$conf"
}

# True when [group] of the INI file has the key.
has_key() {
  [ -f "$conf" ] && awk -v group="[$1]" -v key="$2" '
    /^\[.*\]$/ { in_group = ($0 == group) }
    in_group && index($0, key "=") == 1 { found = 1 }
    END { exit !found }' "$conf"
}

# A quoted INI text value: backslashes and quotes escaped.
ini_text() {
  local v=${1//\\/\\\\}
  v=${v//\"/\\\"}
  printf '"%s"' "$v"
}

set_key Connection ConnString "NETW/127.0.0.1/$port/1000"
set_key Database DatabaseName "$(ini_text "$database")"
set_key Database ServerName '""'
# Top-level keys live in the INI file's [General] group.
set_key General DataDir "$(ini_text "$data_dir")"
has_key General EnergyCalibType || set_key General EnergyCalibType 1

if [ ! -f "$database" ]; then
  QT_QPA_PLATFORM=offscreen "$program" --create-database "$database" \
    || { echo "demo-settings.sh: the database $database could not be created" >&2; exit 1; }
fi
