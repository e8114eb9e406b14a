#!/usr/bin/env bash
# Starts the program for run.sh's demo with the demo's data folder as its
# working directory, so that what it writes there (the borehole folders, the
# assay's diagnostic files lsq.log, smp and eta) stays in that folder and out
# of the source tree. With no display (and no offscreen platform asked for)
# it runs under xvfb-run. Further arguments go to the program.
#   VOSMIK_PROGRAM=PROGRAM scripts/demo-run.sh DATA_DIR [ARGUMENT...]
# XDG_CONFIG_HOME must point at the demo's configuration folder (run.sh sets it).
set -euo pipefail
data_dir=${1:?usage: demo-run.sh DATA_DIR}
program=${VOSMIK_PROGRAM:?VOSMIK_PROGRAM must name the program}
shift
cd "$data_dir"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$program" "$@"
fi
exec "$program" "$@"
