#!/bin/sh
# Runs one of the viewer's Node tests with the built tools, skipping (77)
# where node, or for the browser test chromium or the npm packages that
# drive it (`npm ci` in tests/viewer), are missing.
# usage: run.sh reader|browser QVSWRAP QVSINFO QVSEXPORT PAGE
set -eu
which=$1 here=$(cd "$(dirname "$0")" && pwd)
export QVSWRAP="$2" QVSINFO="$3" QVSEXPORT="$4" QVSVIEW_PAGE="$5"
if ! command -v node >/dev/null 2>&1; then
    echo "node is not installed: skipped"
    exit 77
fi
if [ "$which" = browser ]; then
    if ! command -v "${CHROMIUM:-chromium}" >/dev/null 2>&1; then
        echo "chromium is not installed: skipped"
        exit 77
    fi
    CHROMIUM=$(command -v "${CHROMIUM:-chromium}")
    export CHROMIUM
    if [ ! -d "$here/node_modules/puppeteer-core" ]; then
        echo "puppeteer-core is not installed (npm ci in tests/viewer): skipped"
        exit 77
    fi
fi
exec node --test "$here/$which.test.js"
