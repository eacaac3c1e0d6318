#!/usr/bin/env python3
"""Runs the same table of command lines against two builds of the tools and
reports every case where they differ: standard output, standard error, the
exit status, and every file left in the scratch folder (its kind and bytes).

    tools/compare_builds.py OLD_BIN_DIR NEW_BIN_DIR [-k NAME_PART] [-v]

Both builds run each case in a fresh copy of the same fixtures, under the
same frozen clock (faketime, which qvswrap's creation time needs to compare
equal), with only the directory of their tools on PATH in front of the
system's. Exit status 0 when every case gives the same, 1 otherwise.
"""

import argparse
import os
import shutil
import stat
import subprocess
import sys
import tempfile

CLOCK = "2026-05-01 10:00:00"
TIMEOUT = 60

# Each case is (name, shell command). The command runs in the scratch folder
# with stdin from /dev/null unless it redirects it itself.
CASES = []


def case(name, command):
    CASES.append((name, command))


# qvswrap: operands, prompts, options, refusals.
for name, cmd in [
    ("no operands", "qvswrap"),
    ("one operand", "qvswrap rec.raw"),
    ("help", "qvswrap --help"),
    ("version", "qvswrap --version"),
    ("help among operands", "qvswrap rec.raw o.qvs --help"),
    ("all operands", "qvswrap rec.raw o.qvs 4 1000 s"),
    ("unsigned", "qvswrap rec.raw o.qvs 4 1000 u"),
    ("default format", "qvswrap rec.raw o.qvs 4 1000"),
    ("unknown format", "qvswrap rec.raw o.qvs 4 1000 x"),
    ("upper S", "qvswrap rec.raw o.qvs 4 1000 S"),
    ("signed word", "qvswrap rec.raw o.qvs 4 1000 signed"),
    ("extra operands", "qvswrap rec.raw o.qvs 4 1000 s extra more"),
    ("4ch", "qvswrap rec.raw o.qvs 4ch 1e3 s"),
    ("1d3", "qvswrap rec.raw o.qvs 4 1d3 s"),
    ("frequency .5", "qvswrap rec.raw o.qvs 4 .5 s"),
    ("frequency 0x10", "qvswrap rec.raw o.qvs 4 0x10 s"),
    ("frequency inf", "qvswrap rec.raw o.qvs 4 inf s"),
    ("frequency nan", "qvswrap rec.raw o.qvs 4 nan s"),
    ("frequency negative", "qvswrap rec.raw o.qvs 4 -1000 s"),
    ("frequency huge", "qvswrap rec.raw o.qvs 4 1e308 s"),
    ("frequency tiny", "qvswrap rec.raw o.qvs 4 1e-300 s"),
    ("channels 0", "qvswrap rec.raw o.qvs 0 1000 s"),
    ("channels -1", "qvswrap rec.raw o.qvs -1 1000 s"),
    ("channels -5 as operand", "qvswrap rec.raw o.qvs -5 1000 s"),
    ("channels 65535", "qvswrap rec.raw o.qvs 65535 1000 s"),
    ("channels 65536", "qvswrap rec.raw o.qvs 65536 1000 s"),
    ("channels text", "qvswrap rec.raw o.qvs abc 1000 s"),
    ("channels 1", "qvswrap rec.raw o.qvs 1 1000 s"),
    ("channels 3 odd frames", "qvswrap rec.raw o.qvs 3 1000 s"),
    ("channels 7", "qvswrap odd.raw o.qvs 7 500 u"),
    ("prompts all", "printf '4\\n1000\\ns\\n' | qvswrap rec.raw o.qvs"),
    ("prompts one line", "printf '4 1000 s\\n' | qvswrap rec.raw o.qvs"),
    ("prompts format only", "printf 's\\n' | qvswrap rec.raw o.qvs 4 1000"),
    ("prompts eof", "qvswrap rec.raw o.qvs < /dev/null"),
    ("prompts eof after count", "printf '4\\n' | qvswrap rec.raw o.qvs"),
    ("prompts bad count", "printf 'x\\n1000\\ns\\n' | qvswrap rec.raw o.qvs"),
    ("stdin as input needs operands", "qvswrap /dev/stdin o.qvs < rec.raw"),
    ("stdin as input with operands", "qvswrap /dev/stdin o.qvs 4 1000 s < rec.raw"),
    ("pipe input", "cat rec.raw | qvswrap /dev/stdin o.qvs 4 1000 s"),
    ("pipe input window all", "cat rec.raw | qvswrap --window=all /dev/stdin o.qvs 4 1000 s"),
    ("missing input", "qvswrap nothere.raw o.qvs 4 1000 s"),
    ("directory input", "qvswrap dir o.qvs 4 1000 s"),
    ("directory output", "qvswrap rec.raw dir 4 1000 s"),
    ("output in missing folder", "qvswrap rec.raw nodir/o.qvs 4 1000 s"),
    ("empty input", "qvswrap empty.raw o.qvs 4 1000 s"),
    ("two-byte input", "qvswrap two.raw o.qvs 4 1000 s"),
    ("odd-size input", "qvswrap odd.raw o.qvs 4 1000 s"),
    ("input as output", "qvswrap rec.raw rec.raw 4 1000 s"),
    ("input as output via link", "qvswrap rec.raw rawlink 4 1000 s"),
    ("input as output via hard link", "qvswrap rec.raw hard.raw 4 1000 s"),
    ("input as output via dot path", "qvswrap rec.raw ./rec.raw 4 1000 s"),
    ("output replaces existing", "qvswrap rec.raw existing.qvs 4 1000 s"),
    ("output through link", "qvswrap rec.raw qvslink 4 1000 s"),
    ("output through dangling link", "qvswrap rec.raw dangling 4 1000 s"),
    ("output dev null", "qvswrap rec.raw /dev/null 4 1000 s"),
    ("output dev full", "qvswrap rec.raw /dev/full 4 1000 s"),
    ("output stdout", "qvswrap rec.raw /dev/stdout 4 1000 s > cap.out"),
    ("output stdout both null", "qvswrap rec.raw /dev/stdout 4 1000 s > /dev/null"),
    ("output dash", "qvswrap rec.raw - 4 1000 s"),
    ("stdout is input", "qvswrap rec.raw o.qvs 4 1000 s >> rec.raw"),
    ("stdout is output", "qvswrap rec.raw o.qvs 4 1000 s > o.qvs"),
    ("stdout closed", "qvswrap rec.raw o.qvs 4 1000 s >&-"),
    ("stdout full", "qvswrap rec.raw o.qvs 4 1000 s > /dev/full"),
    ("stderr closed", "qvswrap rec.raw o.qvs 4 1000 s 2>&-"),
    ("stdin closed prompts", "qvswrap rec.raw o.qvs <&-"),
    ("output fifo", "mkfifo f.fifo; (cat f.fifo > fifo.copy &) ; qvswrap rec.raw f.fifo 4 1000 s; wait; sleep 0.2; rm -f f.fifo"),
    ("input fifo", "mkfifo in.fifo; (cat rec.raw > in.fifo &); qvswrap in.fifo o.qvs 4 1000 s; rm -f in.fifo"),
    ("unreadable input", "chmod 000 locked.raw; qvswrap locked.raw o.qvs 4 1000 s; chmod 644 locked.raw"),
    ("window 10", "qvswrap --window=10 rec.raw o.qvs 4 1000 s"),
    ("window all", "qvswrap --window=all rec.raw o.qvs 4 1000 s"),
    ("window space value", "qvswrap --window 10 rec.raw o.qvs 4 1000 s"),
    ("window after operands", "qvswrap rec.raw o.qvs 4 1000 s --window=5"),
    ("window 0", "qvswrap --window=0 rec.raw o.qvs 4 1000 s"),
    ("window -1", "qvswrap --window=-1 rec.raw o.qvs 4 1000 s"),
    ("window text", "qvswrap --window=ten rec.raw o.qvs 4 1000 s"),
    ("window empty", "qvswrap --window= rec.raw o.qvs 4 1000 s"),
    ("window missing value", "qvswrap rec.raw o.qvs 4 1000 s --window"),
    ("window twice", "qvswrap --window=5 --window=all rec.raw o.qvs 4 1000 s"),
    ("window huge", "qvswrap --window=99999999999999999999 rec.raw o.qvs 4 1000 s"),
    ("scale one", "qvswrap --scale=0.5 rec.raw o.qvs 4 1000 s"),
    ("scale per channel", "qvswrap --scale=1,2,3,4 rec.raw o.qvs 4 1000 s"),
    ("scale wrong count", "qvswrap --scale=1,2,3 rec.raw o.qvs 4 1000 s"),
    ("scale nan", "qvswrap --scale=nan rec.raw o.qvs 4 1000 s"),
    ("scale text", "qvswrap --scale=abc rec.raw o.qvs 4 1000 s"),
    ("scale negative", "qvswrap --scale=-2 rec.raw o.qvs 4 1000 s"),
    ("scale empty item", "qvswrap --scale=1,,2,3 rec.raw o.qvs 4 1000 s"),
    ("offset one", "qvswrap --offset=3 rec.raw o.qvs 4 1000 s"),
    ("offset and scale", "qvswrap --scale=2 --offset=1,2,3,4 rec.raw o.qvs 4 1000 s"),
    ("offset wrong count", "qvswrap --offset=1,2 rec.raw o.qvs 4 1000 s"),
    ("offset inf", "qvswrap --offset=inf rec.raw o.qvs 4 1000 s"),
    ("skip 44", "qvswrap --skip=44 tone.wav o.qvs 2 8000 s"),
    ("skip 0", "qvswrap --skip=0 rec.raw o.qvs 4 1000 s"),
    ("skip past end", "qvswrap --skip=99999999 rec.raw o.qvs 4 1000 s"),
    ("skip negative", "qvswrap --skip=-4 rec.raw o.qvs 4 1000 s"),
    ("skip text", "qvswrap --skip=x rec.raw o.qvs 4 1000 s"),
    ("skip on pipe", "cat rec.raw | qvswrap --skip=8 /dev/stdin o.qvs 4 1000 s"),
    ("wav without skip", "qvswrap tone.wav o.qvs 2 8000 s"),
    ("qvs as raw input", "qvswrap rec.qvs o.qvs 4 1000 s"),
    ("unknown option", "qvswrap --bogus rec.raw o.qvs 4 1000 s"),
    ("unknown option with value", "qvswrap --bogus=1 rec.raw o.qvs 4 1000 s"),
    ("short option x", "qvswrap -x rec.raw o.qvs 4 1000 s"),
    ("short option h", "qvswrap -h"),
    ("double dash", "qvswrap -- rec.raw o.qvs 4 1000 s"),
    ("double dash then option-like", "qvswrap rec.raw -- --window=5 4 1000 s"),
    ("single dash operand", "qvswrap - o.qvs 4 1000 s < rec.raw"),
    ("help with value", "qvswrap --help=1"),
    ("version with value", "qvswrap --version=yes"),
    ("triple dash", "qvswrap ---window=5 rec.raw o.qvs 4 1000 s"),
    ("dash digit format", "qvswrap rec.raw o.qvs 4 1000 -s"),
    ("window abbreviated", "qvswrap --win=5 rec.raw o.qvs 4 1000 s"),
    ("bare double dash name", "qvswrap --=5 rec.raw o.qvs 4 1000 s"),
    ("bare double dash empty", "qvswrap --= rec.raw o.qvs 4 1000 s"),
    ("space in name", "qvswrap 'my rec.raw' 'my out.qvs' 4 1000 s"),
    ("control chars in name", "qvswrap \"$(printf 'a\\033b')\" o.qvs 4 1000 s"),
    ("non-utf8 name", "qvswrap \"$(printf 'a\\377b')\" o.qvs 4 1000 s"),
    ("big channel count small file", "qvswrap rec.raw o.qvs 60000 1000 s"),
]:
    case("qvswrap: " + name, cmd)

# qvsinfo: report, json, stats, plot, probe.
for name, cmd in [
    ("no operands", "qvsinfo"),
    ("help", "qvsinfo --help"),
    ("version", "qvsinfo --version"),
    ("report", "qvsinfo rec.qvs"),
    ("report unsigned", "qvsinfo uns.qvs"),
    ("report two files", "qvsinfo rec.qvs uns.qvs"),
    ("json", "qvsinfo --json rec.qvs"),
    ("json two", "qvsinfo --json rec.qvs uns.qvs"),
    ("stats", "qvsinfo --stats rec.qvs"),
    ("stats json", "qvsinfo --stats --json rec.qvs uns.qvs"),
    ("stats neg scale", "qvsinfo --stats neg.qvs"),
    ("stats json neg scale", "qvsinfo --stats --json neg.qvs"),
    ("broken truncated", "qvsinfo cut.qvs"),
    ("broken truncated json", "qvsinfo --json cut.qvs"),
    ("broken signature", "qvsinfo badsig.qvs"),
    ("broken signature json", "qvsinfo --json --stats badsig.qvs"),
    ("raw as qvs", "qvsinfo rec.raw"),
    ("empty file", "qvsinfo empty.raw"),
    ("missing file", "qvsinfo nothere.qvs"),
    ("directory", "qvsinfo dir"),
    ("mixed good bad", "qvsinfo rec.qvs nothere.qvs cut.qvs"),
    ("stdin", "qvsinfo - < rec.qvs"),
    ("dev stdin pipe", "cat rec.qvs | qvsinfo /dev/stdin"),
    ("stats pipe", "cat rec.qvs | qvsinfo --stats /dev/stdin"),
    ("plot", "qvsinfo --plot p.svg rec.qvs"),
    ("plot equals", "qvsinfo --plot=p.svg rec.qvs"),
    ("plot seconds", "qvsinfo --plot p.svg --seconds 2 rec.qvs"),
    ("plot seconds equals", "qvsinfo --plot p.svg --seconds=0.5 rec.qvs"),
    ("plot seconds 0", "qvsinfo --plot p.svg --seconds 0 rec.qvs"),
    ("plot seconds negative", "qvsinfo --plot p.svg --seconds -1 rec.qvs"),
    ("plot seconds text", "qvsinfo --plot p.svg --seconds x rec.qvs"),
    ("plot seconds huge", "qvsinfo --plot p.svg --seconds 1e300 rec.qvs"),
    ("plot seconds without plot", "qvsinfo --seconds 2 rec.qvs"),
    ("plot stdout", "qvsinfo --plot - rec.qvs"),
    ("plot two files", "qvsinfo --plot p.svg rec.qvs uns.qvs"),
    ("plot replaces svg", "qvsinfo --plot old.svg rec.qvs"),
    ("plot refuses text", "qvsinfo --plot notes.txt rec.qvs"),
    ("plot force text", "qvsinfo --plot notes.txt --force rec.qvs"),
    ("plot refuses qvs", "qvsinfo --plot existing.qvs rec.qvs"),
    ("plot force qvs", "qvsinfo --force --plot existing.qvs rec.qvs"),
    ("plot onto input", "qvsinfo --plot rec.qvs rec.qvs"),
    ("plot onto input force", "qvsinfo --force --plot rec.qvs rec.qvs"),
    ("plot through link", "qvsinfo --plot svglink rec.qvs"),
    ("plot dangling link", "qvsinfo --plot dangling rec.qvs"),
    ("plot dev null", "qvsinfo --plot /dev/null rec.qvs"),
    ("plot dev full", "qvsinfo --plot /dev/full rec.qvs"),
    ("plot missing folder", "qvsinfo --plot nodir/p.svg rec.qvs"),
    ("plot dir", "qvsinfo --plot dir rec.qvs"),
    ("plot json", "qvsinfo --json --plot p.svg rec.qvs"),
    ("plot stats", "qvsinfo --stats --plot p.svg rec.qvs"),
    ("plot broken", "qvsinfo --plot p.svg cut.qvs"),
    ("plot missing value", "qvsinfo rec.qvs --plot"),
    ("plot stdout is report", "qvsinfo --plot /dev/stdout rec.qvs > cap.out"),
    ("plot stdout redirected to picture", "qvsinfo --plot p.svg rec.qvs > p.svg"),
    ("plot neg scale", "qvsinfo --plot p.svg neg.qvs"),
    ("plot unsigned", "qvsinfo --plot p.svg uns.qvs"),
    ("force without plot", "qvsinfo --force rec.qvs"),
    ("stdout closed", "qvsinfo rec.qvs >&-"),
    ("stdout full", "qvsinfo rec.qvs > /dev/full"),
    ("stdout full json", "qvsinfo --json rec.qvs > /dev/full"),
    ("unknown option", "qvsinfo --bogus rec.qvs"),
    ("short option x", "qvsinfo -x rec.qvs"),
    ("dash digit", "qvsinfo -5"),
    ("double dash", "qvsinfo -- rec.qvs"),
    ("double dash option-like", "qvsinfo -- --json"),
    ("json with value", "qvsinfo --json=1 rec.qvs"),
    ("stats with value", "qvsinfo --stats=yes rec.qvs"),
    ("help with value", "qvsinfo --help=x"),
    ("json twice", "qvsinfo --json --json rec.qvs"),
    ("bare double dash name", "qvsinfo --=x rec.qvs"),
    ("bare double dash empty", "qvsinfo --= rec.qvs"),
    ("plot twice", "qvsinfo --plot a.svg --plot b.svg rec.qvs"),
    ("seconds twice", "qvsinfo --plot p.svg --seconds 1 --seconds 2 rec.qvs"),
    ("option after files", "qvsinfo rec.qvs --json"),
    ("probe", "qvsinfo --probe rec.raw"),
    ("probe json", "qvsinfo --probe --json rec.raw"),
    ("probe several", "qvsinfo --probe rec.raw odd.raw noise.raw ramp8.raw"),
    ("probe json several", "qvsinfo --probe --json rec.raw odd.raw noise.raw ramp8.raw tone.wav"),
    ("probe wav", "qvsinfo --probe tone.wav"),
    ("probe qvs", "qvsinfo --probe rec.qvs"),
    ("probe empty", "qvsinfo --probe empty.raw"),
    ("probe two bytes", "qvsinfo --probe two.raw"),
    ("probe missing", "qvsinfo --probe nothere.raw"),
    ("probe dir", "qvsinfo --probe dir"),
    ("probe pipe", "cat rec.raw | qvsinfo --probe /dev/stdin"),
    ("probe no files", "qvsinfo --probe"),
    ("probe with stats", "qvsinfo --probe --stats rec.raw"),
    ("probe with plot", "qvsinfo --probe --plot p.svg rec.raw"),
    ("probe zeros", "qvsinfo --probe zeros.raw"),
    ("probe 8 channel", "qvsinfo --probe ramp8.raw"),
    ("probe with value", "qvsinfo --probe=1 rec.raw"),
    ("qvs note wrong count", "qvsinfo wrong.qvs"),
    ("qvs note wrong count json", "qvsinfo --json wrong.qvs"),
    ("control chars name", "qvsinfo \"$(printf 'a\\033b')\""),
]:
    case("qvsinfo: " + name, cmd)

# qvsexport: formats, choices, refusals.
for name, cmd in [
    ("no operands", "qvsexport"),
    ("one operand", "qvsexport rec.qvs"),
    ("three operands", "qvsexport rec.qvs a.raw b.raw"),
    ("help", "qvsexport --help"),
    ("version", "qvsexport --version"),
    ("raw", "qvsexport rec.qvs o.raw"),
    ("bin", "qvsexport rec.qvs o.bin"),
    ("dat", "qvsexport rec.qvs o.dat"),
    ("wav", "qvsexport rec.qvs o.wav"),
    ("wav unsigned", "qvsexport uns.qvs o.wav"),
    ("edf", "qvsexport rec.qvs o.edf"),
    ("edf unsigned", "qvsexport uns.qvs o.edf"),
    ("edf neg scale", "qvsexport neg.qvs o.edf"),
    ("csv", "qvsexport rec.qvs o.csv"),
    ("csv stored", "qvsexport --values=stored rec.qvs o.csv"),
    ("csv calibrated", "qvsexport --values=calibrated rec.qvs o.csv"),
    ("csv values bad", "qvsexport --values=both rec.qvs o.csv"),
    ("values on wav", "qvsexport --values=stored rec.qvs o.wav"),
    ("csv neg scale", "qvsexport neg.qvs o.csv"),
    ("upper extension", "qvsexport rec.qvs O.WAV"),
    ("unknown extension", "qvsexport rec.qvs o.xyz"),
    ("no extension", "qvsexport rec.qvs output"),
    ("format raw", "qvsexport --format=raw rec.qvs output"),
    ("format wav space", "qvsexport --format wav rec.qvs output"),
    ("format edf over csv name", "qvsexport --format=edf rec.qvs o.csv"),
    ("format bad", "qvsexport --format=mp3 rec.qvs o.wav"),
    ("format upper", "qvsexport --format=WAV rec.qvs output"),
    ("format missing value", "qvsexport rec.qvs o.wav --format"),
    ("stdout raw", "qvsexport --format=raw rec.qvs - > cap.out"),
    ("stdout csv", "qvsexport rec.qvs - --format=csv"),
    ("stdout no format", "qvsexport rec.qvs -"),
    ("stdout wav", "qvsexport --format=wav rec.qvs - > cap.out"),
    ("stdout edf", "qvsexport --format=edf rec.qvs - > cap.out"),
    ("stdout wav pipe", "qvsexport --format=wav rec.qvs - | cat > cap.out"),
    ("stdout closed", "qvsexport rec.qvs o.wav >&-"),
    ("stdout closed csv dash", "qvsexport --format=csv rec.qvs - >&-"),
    ("stdout full csv dash", "qvsexport --format=csv rec.qvs - > /dev/full"),
    ("stderr closed", "qvsexport rec.qvs o.wav 2>&-"),
    ("channels one", "qvsexport --channels=2 rec.qvs o.csv"),
    ("channels range", "qvsexport --channels=1,3-4 rec.qvs o.raw"),
    ("channels reversed", "qvsexport --channels=4-1 rec.qvs o.raw"),
    ("channels repeated", "qvsexport --channels=2,2 rec.qvs o.wav"),
    ("channels zero", "qvsexport --channels=0 rec.qvs o.raw"),
    ("channels past", "qvsexport --channels=5 rec.qvs o.raw"),
    ("channels text", "qvsexport --channels=a rec.qvs o.raw"),
    ("channels empty", "qvsexport --channels= rec.qvs o.raw"),
    ("channels trailing comma", "qvsexport --channels=1, rec.qvs o.raw"),
    ("channels open range", "qvsexport --channels=2- rec.qvs o.raw"),
    ("start", "qvsexport --start=1 rec.qvs o.csv"),
    ("start fraction", "qvsexport --start=0.0015 rec.qvs o.raw"),
    ("start past end", "qvsexport --start=100 rec.qvs o.raw"),
    ("start negative", "qvsexport --start=-1 rec.qvs o.raw"),
    ("start text", "qvsexport --start=x rec.qvs o.raw"),
    ("duration", "qvsexport --duration=0.5 rec.qvs o.raw"),
    ("duration 0", "qvsexport --duration=0 rec.qvs o.raw"),
    ("duration past end", "qvsexport --start=4 --duration=10 rec.qvs o.edf"),
    ("duration negative", "qvsexport --duration=-1 rec.qvs o.raw"),
    ("duration nan", "qvsexport --duration=nan rec.qvs o.raw"),
    ("labels edf", "qvsexport --labels=a,b,c,d rec.qvs o.edf"),
    ("labels csv", "qvsexport --labels=a,b,c,d rec.qvs o.csv"),
    ("labels wrong count", "qvsexport --labels=a,b rec.qvs o.edf"),
    ("labels with channels", "qvsexport --channels=1,2 --labels=x,y rec.qvs o.edf"),
    ("labels too long", "qvsexport --labels=abcdefghijklmnopq,b,c,d rec.qvs o.edf"),
    ("labels non-ascii", "qvsexport --labels=\"$(printf '\\303\\251'),b,c,d\" rec.qvs o.edf"),
    ("labels control", "qvsexport --labels=\"$(printf 'a\\033'),b,c,d\" rec.qvs o.edf"),
    ("labels on wav", "qvsexport --labels=a,b,c,d rec.qvs o.wav"),
    ("labels csv comma quote", "qvsexport --labels='a\"b,c,d,e' rec.qvs o.csv"),
    ("unit edf", "qvsexport --unit=uV rec.qvs o.edf"),
    ("unit too long", "qvsexport --unit=abcdefghi rec.qvs o.edf"),
    ("unit on csv", "qvsexport --unit=uV rec.qvs o.csv"),
    ("unit control", "qvsexport --unit=\"$(printf 'u\\nV')\" rec.qvs o.edf"),
    ("replace existing wav", "qvsexport rec.qvs old.wav"),
    ("onto input", "qvsexport rec.qvs rec.qvs --format=raw"),
    ("onto input link", "qvsexport rec.qvs qvslink.raw"),
    ("onto existing qvs", "qvsexport --format=raw rec.qvs existing.qvs"),
    ("through link", "qvsexport rec.qvs wavlink"),
    ("dangling link", "qvsexport --format=wav rec.qvs dangling"),
    ("dev null", "qvsexport --format=wav rec.qvs /dev/null"),
    ("dev full", "qvsexport --format=wav rec.qvs /dev/full"),
    ("missing folder", "qvsexport rec.qvs nodir/o.wav"),
    ("dir output", "qvsexport --format=raw rec.qvs dir"),
    ("missing input", "qvsexport nothere.qvs o.wav"),
    ("dir input", "qvsexport dir o.wav"),
    ("broken input", "qvsexport cut.qvs o.wav"),
    ("bad signature input", "qvsexport badsig.qvs o.wav"),
    ("raw input", "qvsexport rec.raw o.wav"),
    ("pipe input", "cat rec.qvs | qvsexport /dev/stdin o.wav"),
    ("stdin dash input", "qvsexport - o.wav < rec.qvs"),
    ("stdout is output", "qvsexport rec.qvs o.csv > o.csv"),
    ("stdout is input", "qvsexport rec.qvs o.csv >> rec.qvs"),
    ("fifo output", "mkfifo e.fifo; (cat e.fifo > fifo.copy &); qvsexport --format=wav rec.qvs e.fifo; wait; sleep 0.2; rm -f e.fifo"),
    ("unknown option", "qvsexport --bogus rec.qvs o.wav"),
    ("short option x", "qvsexport -x rec.qvs o.wav"),
    ("dash digit", "qvsexport -5 o.wav"),
    ("double dash", "qvsexport -- rec.qvs o.wav"),
    ("double dash option-like", "qvsexport -- --format=raw o.wav"),
    ("help with value", "qvsexport --help=1"),
    ("format twice", "qvsexport --format=raw --format=csv rec.qvs output"),
    ("bare double dash name", "qvsexport --=x rec.qvs o.raw"),
    ("option after operands", "qvsexport rec.qvs output --format=csv"),
    ("wrong count qvs", "qvsexport wrong.qvs o.edf"),
    ("many channels edf", "qvsexport many.qvs o.edf"),
    ("many channels wav", "qvsexport many.qvs o.wav"),
    ("many channels csv", "qvsexport --channels=1-3,300 many.qvs o.csv"),
    ("slow rate edf", "qvsexport slow.qvs o.edf"),
    ("fast rate wav", "qvsexport fast.qvs o.wav"),
    ("fractional rate wav", "qvsexport frac.qvs o.wav"),
    ("fractional rate edf", "qvsexport frac.qvs o.edf"),
    ("control chars input", "qvsexport \"$(printf 'a\\033b')\" o.wav"),
]:
    case("qvsexport: " + name, cmd)


def fixtures(folder, old_bin, repo):
    """The scratch folder every case starts from, made with the old tools."""
    def path(name):
        return os.path.join(folder, name)

    def write(name, data):
        with open(path(name), "wb") as f:
            f.write(data)

    shutil.copy(os.path.join(repo, "samples", "recording.raw"), path("rec.raw"))
    rec = open(path("rec.raw"), "rb").read()
    write("empty.raw", b"")
    write("two.raw", b"\x01\x02")
    write("odd.raw", rec[:7001])
    write("locked.raw", rec[:800])
    write("zeros.raw", bytes(64 * 1024))
    import random
    rng = random.Random(7)
    write("noise.raw", bytes(rng.getrandbits(8) for _ in range(200000)))
    ramp = bytearray()
    for i in range(20000):
        for c in range(8):
            ramp += (((i * (c + 1)) % 4096) + 1000 * c).to_bytes(2, "little")
    write("ramp8.raw", bytes(ramp))
    write("notes.txt", b"some notes\n")
    write("old.svg", b'<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg"></svg>\n')
    os.mkdir(path("dir"))
    os.symlink("rec.raw", path("rawlink"))
    os.link(path("rec.raw"), path("hard.raw"))
    os.symlink("nowhere.qvs", path("dangling"))

    def make(args, stdin=None):
        run_tool(old_bin, args, folder, stdin=stdin)

    make("qvswrap rec.raw rec.qvs 4 1000 s")
    make("qvswrap rec.raw uns.qvs 4 1000 u")
    make("qvswrap --scale=-0.5 --offset=3 rec.raw neg.qvs 4 1000 s")
    make("qvswrap rec.raw wrong.qvs 2 1000 s")
    make("qvswrap rec.raw existing.qvs 4 1000 s")
    make("qvswrap rec.raw many.qvs 400 250 s")
    make("qvswrap rec.raw slow.qvs 4 0.3 s")
    make("qvswrap rec.raw fast.qvs 4 5e9 s")
    make("qvswrap rec.raw frac.qvs 4 999.5 s")
    make("qvsexport --format=wav rec.qvs old.wav")
    qvs = open(path("rec.qvs"), "rb").read()
    write("cut.qvs", qvs[:1000])
    write("badsig.qvs", b"X" + qvs[1:])
    os.symlink("rec.qvs", path("qvslink"))
    os.symlink("rec.qvs", path("qvslink.raw"))
    os.symlink("old.svg", path("svglink"))
    os.symlink("old.wav", path("wavlink"))
    # A WAV header of 44 bytes in front of two channels at 8000 Hz.
    data = rec[:16000]
    header = (b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt " +
              (16).to_bytes(4, "little") + (1).to_bytes(2, "little") + (2).to_bytes(2, "little") +
              (8000).to_bytes(4, "little") + (32000).to_bytes(4, "little") +
              (4).to_bytes(2, "little") + (16).to_bytes(2, "little") + b"data" +
              len(data).to_bytes(4, "little"))
    write("tone.wav", header + data)


def frozen(command):
    # libfaketime opens files of its own, which take a descriptor the command
    # closed (>&-); those cases run on the real clock, and the QVS files they
    # leave are compared without their creation time.
    return ">&-" not in command


def environment(bin_dir, command):
    env = dict(os.environ)
    env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "")
    env["LC_ALL"] = "C"
    if frozen(command):
        env["FAKETIME"] = CLOCK
        env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1"
        env["LD_PRELOAD"] = FAKETIME_LIB
    env.pop("COLUMNS", None)
    return env


def run_tool(bin_dir, command, cwd, stdin=None):
    return subprocess.run(["sh", "-c", command], cwd=cwd, env=environment(bin_dir, command),
                          stdin=stdin if stdin is not None else subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)


QVS_SIGNATURE = b"QVSH\r\x00\x1aIN"


def snapshot(folder, clock_frozen=True):
    """Every name in the folder with its kind and, for a file, its bytes."""
    state = {}
    for root, dirs, files in os.walk(folder):
        for name in sorted(dirs + files):
            full = os.path.join(root, name)
            rel = os.path.relpath(full, folder)
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                state[rel] = ("link", os.readlink(full))
            elif stat.S_ISDIR(st.st_mode):
                state[rel] = ("dir", None)
            elif stat.S_ISREG(st.st_mode):
                with open(full, "rb") as f:
                    data = f.read()
                if not clock_frozen and data.startswith(QVS_SIGNATURE) and len(data) >= 37:
                    data = data[:33] + bytes(4) + data[37:]
                state[rel] = ("file", data, stat.S_IMODE(st.st_mode))
            else:
                state[rel] = ("other", stat.S_IFMT(st.st_mode))
    return state


def find_faketime():
    for candidate in ["/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                      "/usr/lib/faketime/libfaketime.so.1"]:
        if os.path.exists(candidate):
            return candidate
    sys.exit("compare_builds: libfaketime not found (Debian's faketime package)")


FAKETIME_LIB = ""


def main():
    global FAKETIME_LIB
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("-k", default="", help="only the cases whose name holds this")
    parser.add_argument("-v", action="store_true", help="print every case")
    args = parser.parse_args()
    FAKETIME_LIB = find_faketime()
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    old, new = os.path.abspath(args.old), os.path.abspath(args.new)
    scratch = tempfile.mkdtemp(prefix="compare-builds-")
    try:
        base = os.path.join(scratch, "fixtures")
        os.mkdir(base)
        fixtures(base, old, repo)
        differ = 0
        ran = 0
        for name, command in CASES:
            if args.k not in name:
                continue
            ran += 1
            results = []
            for which, bin_dir in (("old", old), ("new", new)):
                folder = os.path.join(scratch, which)
                shutil.copytree(base, folder, symlinks=True)
                try:
                    r = run_tool(bin_dir, command, folder)
                    outcome = (r.returncode, r.stdout, r.stderr)
                except subprocess.TimeoutExpired:
                    outcome = ("timeout", b"", b"")
                results.append((outcome, snapshot(folder, frozen(command))))
                subprocess.run(["chmod", "-R", "u+rwX", folder])
                shutil.rmtree(folder)
            (o_out, o_files), (n_out, n_files) = results
            same = o_out == n_out and o_files == n_files
            if not same:
                differ += 1
                print(f"DIFFERS  {name}: {command}")
                for label, a, b in zip(("status", "stdout", "stderr"), o_out, n_out):
                    if a != b:
                        print(f"  {label}: old {a!r:.400}\n  {label}: new {b!r:.400}")
                for key in sorted(set(o_files) | set(n_files)):
                    if o_files.get(key) != n_files.get(key):
                        print(f"  file {key}: old {str(o_files.get(key))[:120]} "
                              f"new {str(n_files.get(key))[:120]}")
            elif args.v:
                print(f"same     {name}: status {o_out[0]}")
        print(f"{ran} cases, {ran - differ} the same, {differ} differ")
        return 1 if differ else 0
    finally:
        subprocess.run(["chmod", "-R", "u+rwX", scratch])
        shutil.rmtree(scratch)


if __name__ == "__main__":
    sys.exit(main())
