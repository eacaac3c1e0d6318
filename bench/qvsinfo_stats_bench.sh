#!/bin/sh
# Compares, in one run on one file, the speed of
#   cp (the bound), qvswrap converting, qvsinfo --stats reading it back,
#   and qvsinfo without --stats (header only);
# then `qvsinfo --stats` against `cat FILE > /dev/null` on the QVS file,
# interleaved round by round so that both see the same load.
# usage: bench/qvsinfo_stats_bench.sh BUILD_DIR [MIB] [CHANNELS] [ROUNDS]
# The raw file is MIB MiB of random samples (default 1024, 4 channels); each
# step runs ROUNDS times (default 3) and the best time counts. The files live
# in a temporary folder under $TMPDIR (or /tmp) and are removed at the end.
set -eu
build=$1 mib=${2:-1024} channels=${3:-4} rounds=${4:-3}
qvswrap=$build/qvswrap qvsinfo=$build/qvsinfo
work=$(mktemp -d "${TMPDIR:-/tmp}/qvsinfo-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

head -c "$((mib * 1024 * 1024))" /dev/urandom >"$work/in.raw"
cat "$work/in.raw" >/dev/null  # in the page cache for every step alike

now() { date +%s.%N; }
best() {  # best wall time in seconds of ROUNDS runs of the command
    best_time=""
    i=0
    while [ "$i" -lt "$rounds" ]; do
        rm -f "$work/copy.raw"
        # Both files back in the page cache, untimed: this machine's kernel
        # pages out file data left untouched for a minute.
        cat "$work/in.raw" >/dev/null
        [ ! -f "$work/out.qvs" ] || cat "$work/out.qvs" >/dev/null
        start=$(now)
        "$@" >/dev/null
        end=$(now)
        t=$(awk "BEGIN { print $end - $start }")
        if [ -z "$best_time" ] || awk "BEGIN { exit !($t < $best_time) }"; then best_time=$t; fi
        i=$((i + 1))
    done
    echo "$best_time"
}
report() {
    awk "BEGIN { printf \"%-28s %8.3f s  %8.0f MiB/s\\n\", \"$1\", $2, $mib / $2 }"
}

t_cp=$(best cp "$work/in.raw" "$work/copy.raw")
t_wrap=$(best "$qvswrap" "$work/in.raw" "$work/out.qvs" "$channels" 1000 s)
t_stats=$(best "$qvsinfo" --stats "$work/out.qvs")
t_info=$(best "$qvsinfo" "$work/out.qvs")

# Interleaved: one cat, one qvsinfo --stats, per round; best of each.
t_cat="" t_pair=""
i=0
while [ "$i" -lt "$rounds" ]; do
    start=$(now); cat "$work/out.qvs" >/dev/null; end=$(now)
    t=$(awk "BEGIN { print $end - $start }")
    if [ -z "$t_cat" ] || awk "BEGIN { exit !($t < $t_cat) }"; then t_cat=$t; fi
    start=$(now); "$qvsinfo" --stats "$work/out.qvs" >/dev/null; end=$(now)
    t=$(awk "BEGIN { print $end - $start }")
    if [ -z "$t_pair" ] || awk "BEGIN { exit !($t < $t_pair) }"; then t_pair=$t; fi
    i=$((i + 1))
done

echo "$mib MiB, $channels channels, best of $rounds, load $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown):"
report "cp" "$t_cp"
report "qvswrap (convert)" "$t_wrap"
report "qvsinfo --stats (read back)" "$t_stats"
report "qvsinfo (header only)" "$t_info"
awk "BEGIN { printf \"qvsinfo --stats takes %.2f times as long as qvswrap, %.2f times as long as cp\\n\", \
    $t_stats / $t_wrap, $t_stats / $t_cp }"
report "cat QVS > /dev/null" "$t_cat"
report "qvsinfo --stats (beside cat)" "$t_pair"
awk "BEGIN { printf \"qvsinfo --stats takes %.2f times as long as cat FILE > /dev/null (goal: 1.2)\\n\", \
    $t_pair / $t_cat }"
