#!/bin/sh
# Times `qvsinfo --plot --seconds=all` (the whole recording's envelope)
# against `cat FILE > /dev/null` on the same QVS file, interleaved round by
# round so that both see the same load, and the peak memory of a picture
# of a sparse file of 10 hours of 64 channels.
# usage: bench/qvsinfo_plot_bench.sh BUILD_DIR [MIB] [CHANNELS] [ROUNDS]
# The raw file is MIB MiB of random samples (default 1024, 4 channels); the
# best of ROUNDS runs (default 3) counts. The files live in a temporary
# folder under $TMPDIR (or /tmp) and are removed at the end.
set -eu
build=$1 mib=${2:-1024} channels=${3:-4} rounds=${4:-3}
qvswrap=$build/qvswrap qvsinfo=$build/qvsinfo
work=$(mktemp -d "${TMPDIR:-/tmp}/qvsinfo-plot-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

head -c "$((mib * 1024 * 1024))" /dev/urandom >"$work/in.raw"
"$qvswrap" "$work/in.raw" "$work/rec.qvs" "$channels" 1000 s >/dev/null
rm "$work/in.raw"

now() { date +%s.%N; }
t_cat="" t_plot=""
i=0
while [ "$i" -lt "$rounds" ]; do
    cat "$work/rec.qvs" >/dev/null  # in the page cache for both alike
    start=$(now); cat "$work/rec.qvs" >/dev/null; end=$(now)
    t=$(awk "BEGIN { print $end - $start }")
    if [ -z "$t_cat" ] || awk "BEGIN { exit !($t < $t_cat) }"; then t_cat=$t; fi
    start=$(now); "$qvsinfo" --plot "$work/all.svg" --seconds=all "$work/rec.qvs" >/dev/null; end=$(now)
    t=$(awk "BEGIN { print $end - $start }")
    if [ -z "$t_plot" ] || awk "BEGIN { exit !($t < $t_plot) }"; then t_plot=$t; fi
    i=$((i + 1))
done

echo "$mib MiB, $channels channels, best of $rounds, load $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown):"
awk "BEGIN { printf \"cat QVS > /dev/null           %8.3f s\\n\", $t_cat }"
awk "BEGIN { printf \"qvsinfo --plot --seconds=all  %8.3f s\\n\", $t_plot }"
awk "BEGIN { printf \"--plot takes %.2f times as long as cat FILE > /dev/null (goal: 1.2)\\n\", $t_plot / $t_cat }"

# Ten hours of 64 channels at 1000 Hz: a sparse file of 4.6 GB, read whole.
if [ -x /usr/bin/time ]; then
    frames=$((10 * 3600 * 1000))
    truncate -s "$((frames * 64 * 2))" "$work/sparse.raw"
    "$qvswrap" "$work/sparse.raw" "$work/sparse.qvs" 64 1000 s >/dev/null
    rm "$work/sparse.raw"
    /usr/bin/time -f "10 h of 64 channels (sparse): %e s, peak memory %M KiB" \
        "$qvsinfo" --plot "$work/sparse.svg" --seconds=all "$work/sparse.qvs" >/dev/null
fi
