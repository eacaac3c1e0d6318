# The start every timing script shares, sourced from the repository's root
# after `set -eu`: builds what is missing of the programs named in $programs
# (default qvswrap) in build/$preset ($QVSWRAP_BENCH_PRESET, default
# release) and sets a variable of each one's path; takes the scratch folder
# from the first argument (else a new one, removed at the end) and the pairs
# of rounds from the second (default $default_pairs, else 4); removes
# $scratch_files (names in the scratch folder) and the timing's own files on
# exit; refuses a folder with less than $needed_gib GiB free; sources
# compare.sh (now_ns, loop_ms, timed, median, compare); and prints the
# machine's line.
root=$(pwd)
preset=${QVSWRAP_BENCH_PRESET:-release}
programs=${programs:-qvswrap}
missing=""
for program in $programs; do
    eval "$program=\"\$root/build/\$preset/$program\""
    [ -x "$root/build/$preset/$program" ] || missing="$missing $program"
done
if [ -n "$missing" ]; then
    cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" --target $missing >/dev/null
fi
echo "timing $root/build/$preset/${programs%% *}"
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is needed (Debian package time)" >&2; exit 1; }

made_dir=""
if [ $# -ge 1 ]; then work=$1; mkdir -p "$work"; else work=$(mktemp -d); made_dir=$work; fi
pairs=${2:-${default_pairs:-4}}
cleanup() {
    for name in ${scratch_files:-} out times cpu; do rm -f "$work/$name"; done
    [ -z "$made_dir" ] || rmdir "$made_dir" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt $((${needed_gib:-0} * 1024 * 1024)) ]; then
    echo "bench: $work has $((free_kib / 1024)) MiB free; $needed_gib GiB are needed" >&2
    exit 1
fi

. bench/compare.sh
peak_kib() { /usr/bin/time -f %M sh -c "exec $1" 2>&1 >/dev/null | tail -n 1; }

echo "machine: $(nproc) cores, load averages $(cut -d ' ' -f 1-3 /proc/loadavg), a fixed loop $(loop_ms) ms"
