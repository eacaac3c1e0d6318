#!/bin/sh
# Times qvsexport against cp on a 1 GiB recording (warm cache: each run's
# input is read just before it), interleaved over several rounds in an
# order that turns by one each round, best round of each kept, every
# round's time printed too: raw and WAV of signed
# samples, WAV of unsigned samples, EDF; and CSV against sox writing its text
# format (`sox in.wav out.dat`) from the same samples, on a 64 MiB slice (sox
# takes minutes on 1 GiB), with dd writing as many bytes as the CSV from
# /dev/zero as the bound the page cache sets. Prints the ratios of the same
# run, the peak memory of the EDF export and the machine's load.
#
#   bench/export.sh [scratch-folder] [rounds]
#
# The scratch folder (default: a new one under ${TMPDIR:-/tmp}) needs about
# 5 GiB free. Needs /usr/bin/time and sox; builds build/release/qvsexport and
# qvswrap if they are missing.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
for tool in qvswrap qvsexport; do
    [ -x "build/release/$tool" ] || { cmake --preset release >/dev/null &&
        cmake --build build/release --target "$tool" >/dev/null; }
done
qvswrap="$root/build/release/qvswrap"
qvsexport="$root/build/release/qvsexport"
made_dir=""
if [ $# -ge 1 ]; then work=$1; mkdir -p "$work"; else work=$(mktemp -d); made_dir=$work; fi
rounds=${2:-3}
cleanup() {
    rm -f "$work"/in.raw "$work"/s.qvs "$work"/u.qvs "$work"/out.* "$work"/small.* "$work"/t \
          "$work"/best.* "$work"/cpu.* "$work"/runs.* "$work"/order
    [ -z "$made_dir" ] || rmdir "$made_dir" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# 1 GiB of 4 channels of random samples, taken as signed and as unsigned.
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/in.raw"
"$qvswrap" "$work/in.raw" "$work/s.qvs" 4 1000 s >/dev/null
"$qvswrap" "$work/in.raw" "$work/u.qvs" 4 1000 u >/dev/null
rm -f "$work/in.raw"
head -c $((64 * 1024 * 1024 + 57 + 4 * 406)) "$work/s.qvs" > "$work/small.qvs"
"$qvsexport" "$work/small.qvs" "$work/small.wav" >/dev/null
# The CSV's and sox's byte counts: writing that many bytes into the page
# cache (dd from /dev/zero) bounds how fast any text export can be.
"$qvsexport" "$work/small.qvs" "$work/out.csv" >/dev/null
csv_bytes=$(wc -c < "$work/out.csv")
sox "$work/small.wav" "$work/out.dat"
dat_bytes=$(wc -c < "$work/out.dat")
rm -f "$work"/out.*

now_ns() { date +%s%N; }
# Milliseconds of a fixed loop of arithmetic: this machine's speed at the
# moment, for reading the figures (a shared host's can change by more than
# twice from one minute to the next).
loop_ms() {
    start=$(now_ns)
    awk 'BEGIN { for (i = 0; i < 10000000; i++) s += i }'
    echo $(( ($(now_ns) - start) / 1000000 ))
}
speed_before=$(loop_ms)
# Milliseconds a command line takes, wall and CPU (user + system), the best
# round of each so far kept in $work/best.* and $work/cpu.*; INPUT is read
# just before, untimed, so that every run starts from a warm cache (a
# machine that pages out file data left untouched for a minute, as this
# one's kernel does, would otherwise time a read from the disk).
best() {
    name=$1 input=$2; shift 2
    cat "$input" > /dev/null
    # Each run starts with no dirty pages of the one before left to write.
    sync
    start=$(now_ns)
    /usr/bin/time -f '%U %S' -o "$work/t" sh -c "$*" >/dev/null 2>&1
    end=$(now_ns)
    t=$(( (end - start) / 1000000 ))
    c=$(awk '{ printf "%d", ($1 + $2) * 1000 }' "$work/t")
    old=$(cat "$work/best.$name" 2>/dev/null || echo 999999999)
    [ "$t" -lt "$old" ] && echo "$t" > "$work/best.$name"
    old=$(cat "$work/cpu.$name" 2>/dev/null || echo 999999999)
    [ "$c" -lt "$old" ] && echo "$c" > "$work/cpu.$name"
    echo "$t" >> "$work/runs.$name"
    rm -f "$work"/out.*
}
cat "$work/s.qvs" "$work/u.qvs" > /dev/null  # warm the cache
# The cases, one per line: name, input, command line.
cases="cp|$work/s.qvs|cp '$work/s.qvs' '$work/out.cp'
raw|$work/s.qvs|'$qvsexport' '$work/s.qvs' '$work/out.raw'
wav_signed|$work/s.qvs|'$qvsexport' '$work/s.qvs' '$work/out.wav'
wav_unsigned|$work/u.qvs|'$qvsexport' '$work/u.qvs' '$work/out.wav'
edf|$work/s.qvs|'$qvsexport' '$work/s.qvs' '$work/out.edf'
csv|$work/small.qvs|'$qvsexport' '$work/small.qvs' '$work/out.csv'
fill|/dev/null|dd if=/dev/zero of='$work/out.fill' bs=1M count=$((csv_bytes / 1048576)) status=none
sox|$work/small.wav|sox '$work/small.wav' '$work/out.dat'"
count=$(printf '%s\n' "$cases" | wc -l)
# Every case in every round, sox too: this machine's speed can change from
# one minute to the next, and both sides' best then come from alike
# minutes. The order turns by one each round, so that no case always
# follows the same one: here a run that fills memory another has just freed
# can take twice as long (see docs/benchmarks.md).
for round in $(seq "$rounds"); do
    shift_by=$(( (round - 1) % count ))
    printf '%s\n' "$cases" | awk -v k="$shift_by" -v n="$count" \
        '{ line[NR - 1] = $0 } END { for (i = 0; i < n; i++) print line[(i + k) % n] }' > "$work/order"
    while IFS='|' read -r name input command; do
        best "$name" "$input" "$command" < /dev/null
    done < "$work/order"
done
peak=$( { /usr/bin/time -f %M "$qvsexport" "$work/s.qvs" "$work/out.edf" >/dev/null; } 2>&1 )
rm -f "$work"/out.*

ms() { cat "$work/best.$1"; }
cpu() { cat "$work/cpu.$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# The median over the rounds of a / b, each round's two runs made minutes
# apart at most: steadier than the bests where the machine's speed changes
# during the run.
round_ratio() {
    paste "$work/runs.$1" "$work/runs.$2" | awk '{ printf "%.3f\n", $1 / $2 }' | sort -g |
        awk '{ v[NR] = $1 } END { printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
echo "best of $rounds rounds, 1 GiB, 4 channels: wall ms (ratio to cp), CPU ms (ratio to cp)"
echo "  cp: $(ms cp), $(cpu cp)"
for name in raw wav_signed wav_unsigned edf; do
    echo "  $name: $(ms "$name") ($(ratio "$(ms "$name")" "$(ms cp)") x), $(cpu "$name") ($(ratio "$(cpu "$name")" "$(cpu cp)") x);" \
         "median of the rounds' ratios $(round_ratio "$name" cp) x"
done
echo "  csv on 64 MiB: $(ms csv), $(cpu csv); sox to .dat: $(ms sox), $(cpu sox);" \
     "qvsexport $(ratio "$(ms sox)" "$(ms csv)") x faster in wall time, $(ratio "$(cpu sox)" "$(cpu csv)") x in CPU time;" \
     "median of the rounds' ratios $(round_ratio sox csv) x"
echo "  bytes written: csv $csv_bytes, sox $dat_bytes; dd of the CSV's MiB from /dev/zero: $(ms fill), $(cpu fill)" \
     "(sox / dd: $(ratio "$(ms sox)" "$(ms fill)") x, the most any text export could gain)"
echo "  each round's wall ms:"
for name in cp raw wav_signed wav_unsigned edf csv fill sox; do
    echo "    $name: $(tr '\n' ' ' < "$work/runs.$name")"
done
echo "  peak memory of the EDF export: $peak KiB"
echo "  load: $(uptime | sed 's/.*load average: //'); a fixed loop took $speed_before ms before, $(loop_ms) ms after"
