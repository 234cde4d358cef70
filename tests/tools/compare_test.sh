#!/usr/bin/env bash
# tools/compare on a generated sequence: the picture comes out as a PNG of
# 1000 x 600 pixels (also with --small, --frame, --crop, --layout, -j and
# from build/corvane found beside the tool), and each bad input ends with
# its message and a non-zero exit.
#
#   compare_test.sh SOURCE_DIR CORVANE MAKE_SEQUENCE
#
# Exits 77 (a skip) when /usr/bin/python3 lacks numpy or matplotlib, unless
# CORVANE_REQUIRE_TOOLS=1.
set -u

src=$1 corvane=$(readlink -f "$2") make_sequence=$3
compare=$src/tools/compare

if ! /usr/bin/python3 -c 'import numpy, matplotlib' 2> /dev/null; then
    if [ "${CORVANE_REQUIRE_TOOLS:-0}" = 1 ]; then
        echo "compare_test: FAIL: /usr/bin/python3 lacks numpy or matplotlib" >&2
        exit 1
    fi
    echo "compare_test: SKIP: /usr/bin/python3 lacks numpy or matplotlib (Debian: python3-numpy python3-matplotlib)"
    exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/corvane_compare_test_XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# matplotlib keeps its cache here rather than in a home that may be read-only.
export MPLCONFIGDIR=$tmp/mpl

failures=0
fail() {
    echo "compare_test: FAIL: $*" >&2
    failures=$((failures + 1))
}

# width height colour-type of a PNG, from its IHDR.
png_header() {
    [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || { echo "not-a-png"; return; }
    local b
    read -r -a b <<< "$(od -An -tu1 -j16 -N10 "$1")"
    echo "$(((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3])) $(((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7])) ${b[9]}"
}

mkdir -p "$tmp/in dir"
"$make_sequence" "$tmp/in dir" 48 40 6 > /dev/null || { echo "compare_test: make_sequence failed" >&2; exit 1; }
cfa="$tmp/in dir/cfa_%03d.pgm"
truth="$tmp/in dir/true_%03d.ppm"

# Runs that must draw: name | options.  colour type 6 is RGBA (matplotlib's
# own writer), 3 a palette (--small).
while IFS='|' read -r name options type; do
    out="$tmp/$name.png"
    read -r -a opts <<< "$options"
    if ! "$compare" --corvane "$corvane" "${opts[@]}" "$cfa" 1 6 "$truth" "$out" > "$tmp/out" 2> "$tmp/err"; then
        fail "$name: exit status $? ($(cat "$tmp/err"))"
        continue
    fi
    [ -s "$tmp/err" ] && fail "$name: wrote to standard error: $(cat "$tmp/err")"
    got=$(png_header "$out")
    [ "$got" = "1000 600 $type" ] || fail "$name: PNG header '$got', not '1000 600 $type'"
done << 'EOF'
default||6
frame-crop-threads|--frame 6 --crop 8,4,32,24 -j 3|6
layout|--layout GRBG --frame 1|6
EOF
if /usr/bin/python3 -c 'import PIL' 2> /dev/null; then
    "$compare" --corvane "$corvane" --small "$cfa" 1 6 "$truth" "$tmp/small.png" 2> "$tmp/err" ||
        fail "--small: exit status $? ($(cat "$tmp/err"))"
    [ "$(png_header "$tmp/small.png")" = "1000 600 3" ] || fail "--small: PNG header '$(png_header "$tmp/small.png")'"
    [ "$(stat -c %s "$tmp/small.png")" -lt "$(stat -c %s "$tmp/default.png")" ] || fail "--small is not smaller"
fi

# The default binary: build/corvane beside the tool's own tree.
mkdir -p "$tmp/tree/tools" "$tmp/tree/build"
cp "$compare" "$tmp/tree/tools/compare"
ln -s "$corvane" "$tmp/tree/build/corvane"
"$tmp/tree/tools/compare" "$cfa" 1 6 "$truth" "$tmp/tree.png" 2> "$tmp/err" ||
    fail "build/corvane beside the tool: exit status $? ($(cat "$tmp/err"))"
rm "$tmp/tree/build/corvane"

# True frames corvane cannot use: it goes on without them (exit status 0),
# so only its messages tell.  A damaged first one, one of another size.
mkdir -p "$tmp/other"
"$make_sequence" "$tmp/other" 30 40 4 > /dev/null || { echo "compare_test: make_sequence failed" >&2; exit 1; }
cp -r "$tmp/in dir" "$tmp/damaged"
echo "not a frame" > "$tmp/damaged/true_001.ppm"
cp -r "$tmp/in dir" "$tmp/resized"
cp "$tmp/other/true_004.ppm" "$tmp/resized/true_004.ppm"

# Bad inputs: name | expected text in the message | arguments (; between).
# No output file may be left behind.
while IFS='|' read -r name expected args; do
    IFS=';' read -r -a argv <<< "$args"
    rm -f "$tmp/bad.png"
    status=0
    "${argv[@]}" > "$tmp/out" 2> "$tmp/err" || status=$?
    [ $status -ne 0 ] || fail "$name: exit status 0"
    grep -qF -- "$expected" "$tmp/err" || fail "$name: message '$(cat "$tmp/err")' lacks '$expected'"
    [ "$(wc -l < "$tmp/err")" -le 12 ] || fail "$name: more than a message: $(cat "$tmp/err")"
    [ -e "$tmp/bad.png" ] && fail "$name: left an output file"
done << EOF
missing binary|compare: corvane binary '$tmp/none' not found|$compare;--corvane;$tmp/none;$cfa;1;6;$truth;$tmp/bad.png
no binary anywhere|compare: no corvane binary|env;PATH=/nonexistent;/usr/bin/python3;$tmp/tree/tools/compare;$cfa;1;6;$truth;$tmp/bad.png
no true frames|compare: no true frame $tmp/in dir/none_001.ppm (6 of 6|$compare;--corvane;$corvane;$cfa;1;6;$tmp/in dir/none_%03d.ppm;$tmp/bad.png
some true frames|(1 of 7 true frames missing)|$compare;--corvane;$corvane;$cfa;0;6;$truth;$tmp/bad.png
not a true pattern|must end in ppm or .png|$compare;--corvane;$corvane;$cfa;1;6;$tmp/in dir/true_%03d.pgm;$tmp/bad.png
run fails|compare: the spatial run failed (exit status 1):|$compare;--corvane;$corvane;$tmp/in dir/gone_%03d.pgm;1;6;$truth;$tmp/bad.png
run refuses an option|Option --layout takes GRBG|$compare;--corvane;$corvane;--layout;XYZW;$cfa;1;6;$truth;$tmp/bad.png
fewer than 4 frames|holds fewer than 4 frames|$compare;--corvane;$corvane;$cfa;1;3;$truth;$tmp/bad.png
frame outside|--frame 9 is outside 1..6|$compare;--corvane;$corvane;--frame;9;$cfa;1;6;$truth;$tmp/bad.png
crop outside|does not fit in the 48 x 40 frame|$compare;--corvane;$corvane;--crop;40,0,16,16;$cfa;1;6;$truth;$tmp/bad.png
crop malformed|--crop takes X,Y,W,H|$compare;--corvane;$corvane;--crop;1,2,3;$cfa;1;6;$truth;$tmp/bad.png
frames from standard input|must come from files|$compare;--corvane;$corvane;-;1;6;$truth;$tmp/bad.png
unwritable output|compare: cannot write $tmp/no dir/x.png|$compare;--corvane;$corvane;$cfa;1;6;$truth;$tmp/no dir/x.png
damaged true frame|compare: the spatial run could not use the true frames: PGM file $tmp/damaged/true_001.ppm header error.|$compare;--corvane;$corvane;--frame;3;$cfa;1;6;$tmp/damaged/true_%03d.ppm;$tmp/bad.png
true frame of another size|could not use the true frames: File $tmp/resized/true_004.ppm is 30 x 40|$compare;--corvane;$corvane;$cfa;1;6;$tmp/resized/true_%03d.ppm;$tmp/bad.png
EOF

if [ $failures -gt 0 ]; then
    echo "compare_test: $failures failure(s)" >&2
    exit 1
fi
echo "compare_test: pictures of 1000 x 600 drawn; bad inputs refused with their messages"
