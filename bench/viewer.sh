#!/bin/sh
# The viewer page's timings, measured by its browser test in headless
# Chromium: the first drawing and the first overview of every column of a
# 1 GiB file (8 channels of noise) and a 16 GiB sparse file (64 channels),
# the exact overview of the 1 GiB file, and zoom and pan redraws (the time
# from the input to the new view drawn); also those of the test's own files.
# usage: bench/viewer.sh [BUILD_DIR [SCRATCH_DIR]]
# (BUILD_DIR by default build/release; SCRATCH_DIR, by default /tmp, needs
# 1 GiB free; the 16 GiB file is sparse.)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/release}
case $build in /*) ;; *) build="$PWD/$build" ;; esac
QVSVIEW_BENCH=1 QVSVIEW_BENCH_DIR=${2:-/tmp} sh tests/viewer/run.sh browser \
    "$build/qvswrap" "$build/qvsinfo" "$build/qvsexport" "$build/viewer/qvsview.html" |
    sed -n 's/^#   /  /p; s/^# timings/timings/p; /^not ok/p'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
