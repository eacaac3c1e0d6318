#!/bin/sh
# Draws the sample recording with qvsinfo, renders the SVG in headless
# Chromium and checks that the screenshot is not blank.
# usage: plot_in_browser.sh QVSWRAP QVSINFO RECORDING.raw PNG_CHECK.py [KEEP.png]
# Exits 77 (skipped) when chromium or python3 is not installed.
set -eu
absolute() { case $1 in /*|'') echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
qvswrap=$(absolute "$1") qvsinfo=$(absolute "$2") recording=$(absolute "$3")
checker=$(absolute "$4") keep=$(absolute "${5:-}")
for tool in chromium python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is not installed: skipped"
        exit 77
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$qvswrap" "$recording" recording.qvs 4 1000 s >/dev/null
"$qvsinfo" --plot recording.svg recording.qvs >/dev/null

# The window takes the picture's own size.
size=$(sed -n 's/^<svg .* width="\([0-9]*\)[.0-9]*" height="\([0-9]*\)[.0-9]*".*/\1,\2/p' recording.svg)
if ! timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic \
        --no-first-run --disable-background-networking --disable-component-update \
        --disable-sync --user-data-dir="$work/profile" --screenshot="$work/recording.png" \
        --window-size="$size" "file://$work/recording.svg" >chromium.log 2>&1 ||
        [ ! -s recording.png ]; then
    cat chromium.log
    echo "FAIL: chromium made no screenshot"
    exit 1
fi
python3 "$checker" recording.png
if [ -n "$keep" ]; then cp recording.png "$keep"; fi
