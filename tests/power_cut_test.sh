#!/bin/sh
# A power cut the moment each tool exits 0: every output of the three tools
# (a QVS file, a raw, WAV, EDF and CSV export, a picture), new and replacing
# an earlier one, written on an ext4 file system in an image file mounted
# through a loop device, is whole in a copy of the image taken right then
# and recovered as after a crash.
#
# The copy is of the image file, which holds exactly the blocks the loop
# device was given: what ext4 keeps in memory (data not written back yet, a
# journal transaction not committed yet, both for up to seconds or minutes)
# is not in it, as it would not be on a disk whose power went. The copy is
# then recovered by e2fsck (the journal replayed, as a mount after the crash
# would) and the output read from it with debugfs, without mounting it. A
# tool that did not flush its file and folder before exiting leaves an
# empty file, zeros, no file or the earlier one there. What this cannot
# show is a disk losing writes from its own volatile cache that it had
# acknowledged: the loop device has none (flushes reach the image file's
# host file system, whose cache this copy reads), so ext4's flush requests
# are taken on trust.
#
# usage: tests/power_cut_test.sh QVSWRAP QVSINFO QVSEXPORT
# Needs root, a loop device and e2fsprogs; exits 77 (skipped) without them.
set -eu
qvswrap=$1 qvsinfo=$2 qvsexport=$3

skip() {
    echo "skipped: $1"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root to mount a loop device"
for command in mkfs.ext4 e2fsck debugfs mount umount; do
    command -v "$command" >/dev/null 2>&1 || skip "needs $command"
done

work=$(mktemp -d)
mounted=""
cleanup() {
    cd /
    [ -z "$mounted" ] || umount "$work/disk"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

truncate -s 96M "$work/disk.img"
mkfs.ext4 -q -F "$work/disk.img"
mkdir "$work/disk"
mount -o loop "$work/disk.img" "$work/disk" 2>/dev/null || skip "cannot mount a loop device here"
mounted=1

# The inputs live outside the image: only the outputs are on it.
head -c 3000000 /dev/urandom > "$work/first.raw"
head -c 2000000 /dev/urandom > "$work/second.raw"
cd "$work/disk"

passed=0 failed=0
# Runs a tool's command line; once it has exited 0, takes the power-cut
# copy and checks that `output` in it is what the tool wrote.
check() {
    output=$1 what=$2
    shift 2
    if ! "$@" >"$work/report" 2>&1; then
        echo "FAILED: $what: the run itself failed:"
        cat "$work/report"
        failed=$((failed + 1))
        return
    fi
    cp --sparse=always "$work/disk.img" "$work/cut.img"
    e2fsck -fy "$work/cut.img" >"$work/fsck" 2>&1 || [ $? -eq 1 ] || {
        echo "FAILED: $what: e2fsck could not recover the copy:"
        cat "$work/fsck"
        failed=$((failed + 1))
        return
    }
    rm -f "$work/found"
    debugfs -R "dump /$output $work/found" "$work/cut.img" >/dev/null 2>&1 || true
    if [ -f "$work/found" ] && cmp -s "$output" "$work/found"; then
        echo "ok: $what"
        passed=$((passed + 1))
    elif [ -f "$work/found" ]; then
        echo "FAILED: $what: after the cut $output holds $(wc -c < "$work/found") bytes" \
             "that differ from the $(wc -c < "$output") written"
        failed=$((failed + 1))
    else
        echo "FAILED: $what: after the cut there is no $output"
        failed=$((failed + 1))
    fi
}

check rec.qvs "QVS file, new" "$qvswrap" "$work/first.raw" rec.qvs 4 1000 s
check rec.qvs "QVS file, replacing" "$qvswrap" "$work/second.raw" rec.qvs 4 1000 s
for format in raw wav edf csv; do
    check "out.$format" "$format export, new" "$qvsexport" rec.qvs "out.$format"
    check "out.$format" "$format export, replacing" "$qvsexport" rec.qvs "out.$format" \
        --duration=100
done
check rec.svg "picture, new" "$qvsinfo" --plot rec.svg rec.qvs
check rec.svg "picture, replacing" "$qvsinfo" --plot rec.svg --seconds 0.5 rec.qvs

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
