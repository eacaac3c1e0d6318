#!/bin/sh
# Times qvswrap against cp on a 1 GiB raw file (warm cache), interleaved over
# several rounds, for 1, 4 and 64 channels, with the default statistics
# window and with --window=all; piped input against cat | cat; and the peak memory
# of converting a 4 GiB sparse file, with both windows.
#
#   bench/run.sh [scratch-folder] [pairs of rounds]
#
# The scratch folder (default: a new one under ${TMPDIR:-/tmp}) needs about
# 2.5 GiB free, and 4 GiB more for a moment during the memory test. Builds
# build/release/qvswrap first if it is missing. Needs /usr/bin/time.
# QVSWRAP_BENCH_PRESET=portable times the portable POSIX path instead.
set -eu
cd "$(dirname "$0")/.."
scratch_files="raw sparse" needed_gib=7
. bench/setup.sh
echo "making a 1 GiB raw file in $work ..."
head -c 1073741824 /dev/urandom > "$work/raw"

q="'$qvswrap'"
for channels in 1 4 64; do
    compare "file, $channels channels" \
        "$q '$work/raw' '$work/out' $channels 30000 s" "cp '$work/raw' '$work/out'" cp
done
# The whole recording as the statistics window: read along the copy.
for channels in 1 4 64; do
    compare "file, $channels ch, window=all" \
        "$q '$work/raw' '$work/out' $channels 30000 s --window=all" "cp '$work/raw' '$work/out'" cp
done
# Piped input against the same pipe into cat, which is what any reader at
# the end of a pipe costs; and that against cat alone, for comparison.
compare "piped, 4 channels" \
    "cat '$work/raw' | $q /dev/stdin '$work/out' 4 30000 s" "cat '$work/raw' | cat > '$work/out'" "cat|cat"
compare "(cat | cat, no qvswrap)" \
    "cat '$work/raw' | cat > '$work/out'" "cat '$work/raw' > '$work/out'" cat
rm -f "$work/out" "$work/raw"

echo "peak resident memory, 4 GiB sparse raw file:"
truncate -s 4G "$work/sparse"
for channels in 1 64 65535; do
    echo "  $channels channels, into /dev/null: $(peak_kib "$q '$work/sparse' /dev/null $channels 1000 s") KiB"
done
echo "  65535 channels, into a file:     $(peak_kib "$q '$work/sparse' '$work/out' 65535 1000 s") KiB"
rm -f "$work/out"
for channels in 1 64 65535; do
    echo "  $channels channels, --window=all, into /dev/null: $(peak_kib "$q '$work/sparse' /dev/null $channels 1000 s --window=all") KiB"
done
piped=$(sh -c "cat '$work/sparse' | /usr/bin/time -f %M $q /dev/stdin '$work/out' 64 1000 s" 2>&1 >/dev/null | tail -n 1)
echo "  64 channels, piped into a file:  $piped KiB"
rm -f "$work/out"
echo "machine afterwards: load averages $(cut -d ' ' -f 1-3 /proc/loadavg), a fixed loop $(loop_ms) ms"
