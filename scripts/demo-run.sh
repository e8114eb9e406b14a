#!/usr/bin/env bash
# Starts the program for run.sh's demo with the demo's data folder as its
# working directory, so that what it writes there (the borehole folders, the
# assay's diagnostic files lsq.log, smp and eta) stays in that folder and out
# of the source tree. With no display it runs under xvfb-run.
#   scripts/demo-run.sh DATA_DIR
# XDG_CONFIG_HOME must point at the demo's configuration folder (run.sh sets it).
set -euo pipefail
data_dir=${1:?usage: demo-run.sh DATA_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
program=${VOSMIK_PROGRAM:-"$root/build/app/vosmikview"}
cd "$data_dir"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$program"
fi
exec "$program"
