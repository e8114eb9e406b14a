#!/usr/bin/env bash
# Prepares the demo data folder for run.sh: a settings store with the
# emulator's connection string (127.0.0.1:4444) and a measurement database in
# the data folder, created when missing and kept otherwise; the data folder
# is where the program writes its result files.
#   scripts/demo-settings.sh DATA_DIR
# XDG_CONFIG_HOME must point at the demo's configuration folder (run.sh sets it).
set -euo pipefail
data_dir=${1:?usage: demo-settings.sh DATA_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
program=${VOSMIK_PROGRAM:-"$root/build/app/vosmikview"}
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

# A quoted INI text value: backslashes and quotes escaped.
ini_text() {
  local v=${1//\\/\\\\}
  v=${v//\"/\\\"}
  printf '"%s"' "$v"
}

set_key Connection ConnString "NETW/127.0.0.1/4444/1000"
set_key Database DatabaseName "$(ini_text "$database")"
set_key Database ServerName '""'
# Top-level keys live in the INI file's [General] group.
set_key General DataDir "$(ini_text "$data_dir")"

if [ ! -f "$database" ]; then
  QT_QPA_PLATFORM=offscreen "$program" --create-database "$database"
fi
