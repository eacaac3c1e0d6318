#!/bin/sh
# What it costs that an output is on the disk when a tool exits: qvswrap and
# qvsexport, which flush the new file before it takes its name and the
# folder after, against a durable copy of the same bytes, `cp` followed by
# `sync` of the file and its folder, on 1 GiB with a warm cache, in pairs of
# rounds as bench/run.sh times them.
#
#   bench/durable.sh [scratch-folder] [pairs of rounds]
#
# The scratch folder (default: a new one under ${TMPDIR:-/tmp}) must be on
# a real disk (a tmpfs flushes nothing) with about 4 GiB free. Builds
# build/release/qvswrap and qvsexport first if they are missing. Needs
# /usr/bin/time.
set -eu
cd "$(dirname "$0")/.."
programs="qvswrap qvsexport" scratch_files="raw rec.qvs" needed_gib=4
. bench/setup.sh

case $(df -P --output=fstype "$work" 2>/dev/null | tail -n 1) in
    tmpfs|ramfs) echo "bench: $work is in memory, where a flush costs nothing" >&2; exit 1 ;;
esac

echo "making a 1 GiB raw file in $work ..."
head -c 1073741824 /dev/urandom > "$work/raw"
durable_copy() { echo "cp '$1' '$work/out' && sync '$work/out' '$work'"; }

compare "qvswrap, 4 channels" "'$qvswrap' '$work/raw' '$work/out' 4 30000 s" \
    "$(durable_copy "$work/raw")" "cp+sync"
"$qvswrap" "$work/raw" "$work/rec.qvs" 4 30000 s >/dev/null
input="$work/rec.qvs"
compare "qvsexport, raw" "'$qvsexport' '$work/rec.qvs' '$work/out' --format=raw" \
    "$(durable_copy "$work/rec.qvs")" "cp+sync"
compare "qvsexport, wav" "'$qvsexport' '$work/rec.qvs' '$work/out' --format=wav" \
    "$(durable_copy "$work/rec.qvs")" "cp+sync"
echo "machine afterwards: load averages $(cut -d ' ' -f 1-3 /proc/loadavg), a fixed loop $(loop_ms) ms"
