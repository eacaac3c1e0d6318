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
root=$(pwd)
preset=${QVSWRAP_BENCH_PRESET:-release}
qvswrap="$root/build/$preset/qvswrap"
if [ ! -x "$qvswrap" ]; then
    cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" --target qvswrap >/dev/null
fi
echo "timing $qvswrap"
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is needed (Debian package time)" >&2; exit 1; }

made_dir=""
if [ $# -ge 1 ]; then work=$1; mkdir -p "$work"; else work=$(mktemp -d); made_dir=$work; fi
pairs=${2:-4}
cleanup() {
    rm -f "$work/raw" "$work/out" "$work/sparse" "$work/times" "$work/cpu"
    [ -z "$made_dir" ] || rmdir "$made_dir" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt $((7 * 1024 * 1024)) ]; then
    echo "bench: $work has $((free_kib / 1024)) MiB free; 7 GiB are needed" >&2
    exit 1
fi

now_ns() { date +%s%N; }
# Milliseconds of a fixed loop of arithmetic: this machine's speed at the
# moment, for reading the figures (a shared host's can change by more than
# twice from one minute to the next).
loop_ms() {
    start=$(now_ns)
    awk 'BEGIN { for (i = 0; i < 10000000; i++) s += i }'
    echo $(( ($(now_ns) - start) / 1000000 ))
}
# Runs a shell command line; prints its wall time and its CPU time (user and
# system, its children included) in milliseconds. The output is removed, the
# input read (a machine may page out file data left untouched for a minute,
# as this one's kernel does) and the disk synced first, so that every run
# starts alike, from a warm cache.
timed() {
    rm -f "$work/out"
    cat "$work/raw" > /dev/null
    sync
    start=$(now_ns)
    /usr/bin/time -f '%U %S' -o "$work/cpu" sh -c "$1" >/dev/null
    end=$(now_ns)
    cpu=$(awk '{ printf "%d", ($1 + $2) * 1000 }' "$work/cpu")
    echo "$(((end - start) / 1000000)) $cpu"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs two commands in pairs of rounds, A B then B A, so that neither gains
# from its place; prints the median wall time of each and the median over the
# pairs of their time ratio (sum over the pair), wall and CPU.
compare() {
    label=$1 ours=$2 theirs=$3 theirs_name=$4
    : > "$work/times"
    cat "$work/raw" > /dev/null   # warm cache
    i=1
    while [ "$i" -le "$pairs" ]; do
        a1=$(timed "$ours"); b1=$(timed "$theirs")
        b2=$(timed "$theirs"); a2=$(timed "$ours")
        echo "$a1 $b1 $a2 $b2" >> "$work/times"
        i=$((i + 1))
    done
    # Columns: wall and CPU of a1, b1, a2, b2.
    ours_ms=$(awk '{ print $1; print $5 }' "$work/times" | median)
    theirs_ms=$(awk '{ print $3; print $7 }' "$work/times" | median)
    ratio=$(awk '{ printf "%.3f\n", ($1 + $5) / ($3 + $7) }' "$work/times" | median)
    cpu_ratio=$(awk '{ printf "%.3f\n", ($2 + $6) / ($4 + $8) }' "$work/times" | median)
    all=$(awk '{ printf "%.2f ", ($1 + $5) / ($3 + $7) }' "$work/times")
    printf '%-24s %6s ms  %-4s %6s ms  median ratio %s (CPU %s)  pairs: %s\n' \
        "$label" "$ours_ms" "$theirs_name" "$theirs_ms" "$ratio" "$cpu_ratio" "$all"
}

peak_kib() { /usr/bin/time -f %M sh -c "exec $1" 2>&1 >/dev/null | tail -n 1; }

echo "machine: $(nproc) cores, load averages $(cut -d ' ' -f 1-3 /proc/loadavg), a fixed loop $(loop_ms) ms"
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
