#!/usr/bin/env bash
# The man page the build made from `corvane --help` renders without a
# warning from man, and names every option the help text names.
#
#   man_page_test.sh PAGE BINARY
#
# Exits 77 (a skip) when the build made no page (no help2man) or man is
# missing, unless CORVANE_REQUIRE_TOOLS=1.
set -u
page=$1
binary=$2
skip() {
    if [ "${CORVANE_REQUIRE_TOOLS:-}" = 1 ]; then
        echo "man_page_test: FAIL: $1" >&2
        exit 1
    fi
    echo "man_page_test: SKIP: $1"
    exit 77
}
[ -f "$page" ] || skip "no $page (the build needs help2man)"
command -v man > /dev/null || skip "man is missing (Debian: man-db)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A fixed width and no locale of the user's: the same rendering everywhere.
if ! MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" > "$tmp/page" 2> "$tmp/warnings"; then
    cat "$tmp/warnings" >&2
    echo "man_page_test: FAIL: man -l refused $page" >&2
    exit 1
fi
if [ -s "$tmp/warnings" ]; then
    cat "$tmp/warnings" >&2
    echo "man_page_test: FAIL: man --warnings -l warned about $page" >&2
    exit 1
fi
"$binary" --help > "$tmp/help" || { echo "man_page_test: FAIL: $binary --help" >&2; exit 1; }
status=0
for option in $(grep -oE '^  (-[a-z], )?--[a-z-]+' "$tmp/help" | grep -oE -- '--[a-z-]+$'); do
    grep -q -- "$option" "$tmp/page" || { echo "man_page_test: FAIL: the page lacks $option" >&2; status=1; }
done
grep -q "^NAME" "$tmp/page" && grep -q "corvane - multi-frame demosaicking" "$tmp/page" ||
    { echo "man_page_test: FAIL: no NAME section" >&2; status=1; }
[ $status -eq 0 ] && echo "man_page_test: $page renders without warnings and names every option"
exit $status
