#!/bin/bash
# The bash completions of qvswrap and qvsinfo, completing command lines as
# bash would (words split at blanks and at "="), in a scratch folder with a
# raw file, a QVS file and a picture. Exit 77 (skipped) without bash-completion.
# usage: completion_test.sh COMPLETIONS_FOLDER
set -u
helpers=/usr/share/bash-completion/bash_completion
[ -f "$helpers" ] || { echo "bash-completion is not installed"; exit 77; }
# shellcheck source=/dev/null
source "$helpers"
source "$1/qvswrap"
source "$1/qvsinfo"
compopt() { :; }  # only valid while bash itself is completing

scratch=$(mktemp -d)
trap 'rm -rf "$scratch" "$scratch.rec"' EXIT
cd "$scratch" && touch a.raw b.qvs pic.svg

failures=0
# check LINE EXPECTED: the sorted completions of the end of LINE.
check() {
    local line=$1 expected=$2
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"${line//=/ = }"
    [[ $line == *" " || $line == *"=" ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "_comp_${COMP_WORDS[0]}" "${COMP_WORDS[0]}" "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]-}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    got=${got% }
    if [[ $got != "$expected" ]]; then
        echo "'$line': got '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}

check "qvswrap --" "-- --calibration= --channels= --creation-time= --help --in-place --layout= --offset= --scale= --skip= --stream= --version --window="
check "qvswrap --calibration=" "header window"
check "qvswrap --layout " "raw"
check "qvswrap --creation-time=h" "header header+00:00"
# A recording folder elsewhere, so the listings above stay as they are.
rec=$scratch.rec
mkdir "$rec"
printf '{"continuous": [\n {"folder_name": "Rhythm_FPGA-100.0/",\n  "num_channels": 2},\n {"folder_name": "Probe-AP", "stream_name": "AP"}]}\n' >"$rec/structure.oebin"
check "qvswrap $rec/structure.oebin out.qvs --stream=" "Probe-AP Rhythm_FPGA-100.0"
check "qvswrap $rec/structure.oebin out.qvs --stream=R" "Rhythm_FPGA-100.0"
check "qvswrap --in-place a.raw b.qvs 4 1000 " "s u"
check "qvswrap --w" "--window="
check "qvswrap --window=" "1000 all"
check "qvswrap --window=a" "all"
check "qvswrap --window " "1000 all"
check "qvswrap --scale=" ""
check "qvswrap " "a.raw b.qvs pic.svg"
check "qvswrap a.raw " "a.raw b.qvs pic.svg"
check "qvswrap a.raw b.qvs " ""
check "qvswrap a.raw b.qvs 4 " ""
check "qvswrap a.raw b.qvs 4 1000 " "s u"
check "qvswrap --skip 44 a.raw b.qvs 4 1000 " "s u"
check "qvswrap --skip=44 a.raw b.qvs 4 1000 " "s u"
check "qvswrap a.raw b.qvs -5 1000 " "s u"
check "qvswrap -- a.raw b.qvs 4 1000 " "s u"
check "qvswrap a.raw b.qvs 4 1000 s " ""
check "qvsinfo --" "-- --browser --channels --force --help --in-place --json --plot --probe --seconds --start --stats --version --view --width"
check "qvsinfo " "b.qvs"
check "qvsinfo --stats " "b.qvs"
check "qvsinfo --probe " "a.raw b.qvs pic.svg"
check "qvsinfo -- --probe " "b.qvs"
check "qvsinfo --plot " "pic.svg"
check "qvsinfo --plot=p" "pic.svg"
check "qvsinfo --seconds " "all"

[ "$failures" -eq 0 ] || { echo "$failures completions wrong"; exit 1; }
echo "all completions as expected"
