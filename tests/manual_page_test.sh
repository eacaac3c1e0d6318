#!/bin/sh
# The manual pages render without a single warning from groff (and from
# mandoc's linter where it is installed). Exit 77 (skipped) without groff.
# usage: manual_page_test.sh PAGE...
command -v groff >/dev/null 2>&1 || { echo "groff is not installed"; exit 77; }
status=0
for page in "$@"; do
    warnings=$(
        groff -ww -z -man "$page" 2>&1
        ! command -v mandoc >/dev/null 2>&1 || mandoc -T lint -W style "$page" 2>&1
    )
    if [ -n "$warnings" ]; then
        printf '%s:\n%s\n' "$page" "$warnings"
        status=1
    fi
done
exit $status
