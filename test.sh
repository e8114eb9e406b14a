#!/usr/bin/env bash
# Installs what is missing, builds everything (plus a sanitizer build of the
# device, protocol, analysis and parameter libraries with the fuzz targets,
# each fuzzed for a short bounded time) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/install-deps.sh
vv_install_deps test

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$(cd .. && pwd)" CCACHE_NOHASHDIR=1
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug "${launcher[@]}"
cmake --build build -j"$jobs"

cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVV_CORE_ONLY=ON -DVV_SANITIZE=ON -DVV_FUZZ=ON "${launcher[@]}"
cmake --build build-san -j"$jobs"

status=0
echo "== sanitizer build (device, protocols, analysis, params, emulator, fuzzing) =="
ctest --test-dir build-san --output-on-failure -j"$jobs" || status=1
echo "== full build =="
ctest --test-dir build --output-on-failure -j"$jobs" || status=1
exit $status
