#!/bin/sh
# Runs the examples of the README that are marked with a line
# `<!-- readme-test -->` before their fenced block, from a scratch folder laid
# out like the repository after the quick start (build/release/qvswrap,
# build/release/qvsinfo, build/release/qvsexport, samples/recording.raw), in
# the README's order.
# A block whose lines start with `$ ` is a transcript: each command must exit
# with 0 and print exactly the lines shown under it (standard output and
# error together), except the creation time, which is the run's own. Any
# other block is a script that must exit with 0.
# usage: readme_examples_test.sh README.md QVSWRAP QVSINFO RECORDING.raw QVSEXPORT
set -u
readme=$1 qvswrap=$2 qvsinfo=$3 sample=$4 qvsexport=$5
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/build/release" "$scratch/samples" "$scratch/steps"
ln -s "$qvswrap" "$scratch/build/release/qvswrap"
ln -s "$qvsinfo" "$scratch/build/release/qvsinfo"
ln -s "$qvsexport" "$scratch/build/release/qvsexport"
cp "$sample" "$scratch/samples/recording.raw"

# One step a file: NNN.cmd, and NNN.out with the output a transcript shows.
awk -v dir="$scratch/steps" '
    function step() { n++; cmd = sprintf("%s/%03d.cmd", dir, n); out = sprintf("%s/%03d.out", dir, n) }
    /^<!-- readme-test -->$/ { marked = 1; next }
    marked && /^```/ && !inside { inside = 1; first = 1; next }
    inside && /^```$/ { inside = 0; marked = 0; next }
    inside && first { first = 0; transcript = /^\$ /; if (!transcript) step() }
    inside && transcript && /^\$ / { step(); print substr($0, 3) > cmd; printf "" > out; next }
    inside && transcript { print > out; next }
    inside { print > cmd }
    marked && !inside && !/^$/ { marked = 0 }
' "$readme"

steps=$(ls "$scratch/steps" | grep -c '\.cmd$')
[ "$steps" -gt 0 ] || { echo "no marked examples in $readme"; exit 1; }
# The creation time is the moment of the run.
masked() { sed 's/^\(  creation time: *\).*/\1(the run'"'"'s)/' "$1"; }
status=0
for cmd in "$scratch"/steps/*.cmd; do
    out=${cmd%.cmd}.out
    (cd "$scratch" && sh -e "$cmd") > "$scratch/actual" 2>&1
    code=$?
    if [ $code -ne 0 ]; then
        printf 'README example failed with status %s:\n%s\n%s\n' "$code" "$(cat "$cmd")" "$(cat "$scratch/actual")"
        status=1
    elif [ -f "$out" ]; then
        masked "$scratch/actual" > "$scratch/actual.masked"
        if ! masked "$out" | diff -u --label README --label actual - "$scratch/actual.masked"; then
            printf 'README example printed otherwise than shown: %s\n' "$(cat "$cmd")"
            status=1
        fi
    fi
done
echo "$steps README examples run"
exit $status
