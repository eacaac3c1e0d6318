# The timing of bench/run.sh and bench/durable.sh, sourced by both: two
# shell command lines run in pairs of rounds against each other. Needs
# $work (the scratch folder, holding the input $work/raw, or the one named
# by $input, and the output $work/out) and $pairs set, and /usr/bin/time.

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
    cat "${input:-$work/raw}" > /dev/null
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
