#!/usr/bin/env bash
# tools/batch over six small sequences whose names hold a space, a quote, a
# leading '-' and a '%', one of them broken (three frames): five finish with
# their frames (the bytes of a direct run) and logs, the broken one is named
# in the summary and fails the batch; a second run leaves the five untouched
# and retries only the broken one; a sequence whose status is gone (a run
# cut short) is redone; once repaired, a run through --sshlogin : finishes
# them all, and so does one spread over two machines through parallel's ssh
# wrapper (ssh itself replaced by a local stand-in).  Then the per-sequence step alone (--step, the Slurm script),
# a sequence with a frame missing in its middle, names a shell would read
# (with OUT inside ROOT), the runs refused before any work, and a batch
# stopped by a signal.
#
#   batch_test.sh SOURCE_DIR CORVANE MAKE_SEQUENCE
#
# Exits 77 (a skip) when GNU parallel is missing, unless CORVANE_REQUIRE_TOOLS=1.
set -u

src=$1 corvane=$(readlink -f "$2") make_sequence=$3
batch=$src/tools/batch

if ! command -v parallel > /dev/null; then
    if [ "${CORVANE_REQUIRE_TOOLS:-0}" = 1 ]; then
        echo "batch_test: FAIL: GNU parallel is missing" >&2
        exit 1
    fi
    echo "batch_test: SKIP: GNU parallel is missing (Debian: parallel)"
    exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/corvane_batch_test_XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp   # parallel keeps its state in ~/.parallel
root=$tmp/root out=$tmp/out

failures=0
fail() {
    echo "batch_test: FAIL: $*" >&2
    failures=$((failures + 1))
}

# name | frames (each sequence has its own seed, so outputs differ).
good=("plain" "with space" "it's" "-dash" "50% off")
frames=(5 4 6 4 5)
seed=1
for i in "${!good[@]}"; do
    mkdir -p "$root/${good[i]}"
    "$make_sequence" "$root/${good[i]}" 24 20 "${frames[i]}" $((seed++)) > /dev/null || exit 1
done
mkdir -p "$root/broken"
"$make_sequence" "$root/broken" 24 20 4 $((seed++)) > /dev/null || exit 1
mv "$root/broken/cfa_004.pgm" "$tmp/cfa_004.pgm.saved"
rm "$root/broken/true_004.ppm"
# Not sequences: a hidden folder and one without CFA frames.
mkdir -p "$root/.hidden" "$root/notes"
cp "$root/plain/cfa_001.pgm" "$root/.hidden/"

run_batch() {
    status=0
    "$batch" --corvane "$corvane" "$@" > "$tmp/stdout" 2> "$tmp/stderr" || status=$?
}

check_finished() {   # out name frames
    local d=$1/$2 n f
    shift
    [ "$(cat "$d/status" 2> /dev/null)" = 0 ] || fail "$1: status '$(cat "$d/status" 2> /dev/null)', not 0"
    grep -q '^# corvane exit status 0$' "$d/log" 2> /dev/null || fail "$1: log without the exit status"
    grep -q "PSNR_R" "$d/log" 2> /dev/null || fail "$1: log without the PSNR of the true frames"
    for ((n = 1; n <= $2; n++)); do
        f=$(printf 'rgb_%03d.ppm' $n)
        [ -s "$d/$f" ] || fail "$1: no $f"
    done
    [ -e "$d/$(printf 'rgb_%03d.ppm' $(($2 + 1)))" ] && fail "$1: a frame past the last"
    [ -e "$d/.input" ] && fail "$1: the input link was left behind"
}

# --- 1: the batch, with one broken sequence.
[ "$("$batch" --count "$root")" = 6 ] || fail "--count: $("$batch" --count "$root"), not 6"
run_batch -j 2 "$root" "$out"
[ $status -eq 1 ] || fail "first run: exit status $status, not 1"
for i in "${!good[@]}"; do check_finished "$out" "${good[i]}" "${frames[i]}"; done
grep -qx 'batch: 5 of 6 sequences finished; failed: broken (status 1)' "$tmp/stdout" ||
    fail "first run: no summary line naming the broken sequence: $(cat "$tmp/stdout")"
[ "$(cat "$out/broken/status")" = 1 ] || fail "broken: status '$(cat "$out/broken/status")'"
grep -q 'Please input at least 4 frames!' "$out/broken/log" || fail "broken: corvane's message is not in its log"
[ -e "$out/notes" ] || [ -e "$out/.hidden" ] && fail "a folder that is no sequence was run"
[ -s "$tmp/stderr" ] && fail "first run wrote to standard error: $(cat "$tmp/stderr")"

# The frames are those of corvane run directly on the sequence.
mkdir "$tmp/direct"
"$corvane" -j 2 "$root/with space/cfa_%03d.pgm" 1 4 "$tmp/direct/rgb_%03d.ppm" > /dev/null
for n in 1 2 3 4; do
    cmp -s "$tmp/direct/rgb_00$n.ppm" "$out/with space/rgb_00$n.ppm" || fail "with space: frame $n differs from a direct run"
done

# --- 2: the same command again: the five are skipped, untouched.
for name in "${good[@]}"; do
    echo "# marker" >> "$out/$name/log"
    touch -d '2001-02-03 04:05:06' "$out/$name"/rgb_*.ppm "$out/$name/status"
done
echo "# marker" >> "$out/broken/log"
run_batch -j 2 "$root" "$out"
[ $status -eq 1 ] || fail "second run: exit status $status, not 1"
grep -qx 'batch: 6 sequences, 5 finished before, 1 to run' "$tmp/stdout" || fail "second run: $(cat "$tmp/stdout")"
for name in "${good[@]}"; do
    [ "$(tail -n 1 "$out/$name/log")" = "# marker" ] || fail "second run: $name's log was rewritten"
    for f in "$out/$name"/rgb_*.ppm "$out/$name/status"; do
        [ "$(stat -c %Y "$f")" = "$(date -d '2001-02-03 04:05:06' +%s)" ] || fail "second run touched $f"
    done
done
grep -q '# marker' "$out/broken/log" && fail "second run: the broken sequence was not retried"

# --- 3: repaired, and one sequence cut short (no status): both are run,
# through parallel's --sshlogin with ':' (this machine, no ssh).
mv "$tmp/cfa_004.pgm.saved" "$root/broken/cfa_004.pgm"
cp "$root/broken/true_003.ppm" "$root/broken/true_004.ppm"
rm "$out/plain/status"
run_batch -j 1 --jobs 2 --sshlogin : "$root" "$out"
[ $status -eq 0 ] || fail "third run: exit status $status: $(cat "$tmp/stdout" "$tmp/stderr")"
grep -qx 'batch: all 6 sequences finished' "$tmp/stdout" || fail "third run: $(cat "$tmp/stdout")"
check_finished "$out" broken 4
check_finished "$out" plain 5
grep -q '# marker' "$out/plain/log" && fail "third run: plain (no status) was not redone"
[ "$(tail -n 1 "$out/it's/log")" = "# marker" ] || fail "third run: it's was rewritten"
"$batch" --summary "$root" "$out" > /dev/null || fail "--summary after a complete batch: not 0"

# --- 3b: two "remote" machines: parallel's own ssh wrapper (the settings
# through --env, the names quoted for the remote shell) with a stand-in for
# ssh that runs the command here, as sshd would, through a shell in a
# clean environment.
cat > "$tmp/fake-ssh" << 'EOF'
#!/usr/bin/env bash
printf '%s\n' "$*" >> "${0%/*}/fake-ssh.calls"
while [ $# -gt 0 ]; do
    case $1 in
        -o | -l | -p | -i | -S) shift 2 ;;
        -*) shift ;;
        *) shift; break ;;   # the host
    esac
done
[ "${1:-}" = -- ] && shift
# A login's fresh environment and folder: only what parallel passes gets
# through (sshd sets SHELL, which parallel's wrapper runs the command with).
cd "$HOME" || exit 255
exec env -i PATH="$PATH" HOME="$HOME" SHELL=/bin/bash bash -c "$*"
EOF
chmod +x "$tmp/fake-ssh"
PARALLEL_SSH=$tmp/fake-ssh run_batch -j 1 --sshlogin 2/nodeA,2/nodeB "$root" "$tmp/out-ssh"
[ $status -eq 0 ] || fail "over ssh: exit status $status: $(cat "$tmp/stdout" "$tmp/stderr")"
for i in "${!good[@]}"; do check_finished "$tmp/out-ssh" "${good[i]}" "${frames[i]}"; done
check_finished "$tmp/out-ssh" broken 4
[ "$(grep -c . "$tmp/fake-ssh.calls" 2> /dev/null)" = 6 ] || fail "over ssh: not one ssh call per sequence"
[ "$(awk 'NR > 1 { print $2 }' "$tmp/out-ssh/joblog" | sort -u | tr '\n' ' ')" = "nodeA nodeB " ] ||
    fail "over ssh: the jobs did not go to both machines: $(cat "$tmp/out-ssh/joblog")"
for n in 1 2 3 4; do
    cmp -s "$out/it's/rgb_00$n.ppm" "$tmp/out-ssh/it's/rgb_00$n.ppm" || fail "over ssh: frame $n of it's differs"
done

# --- 4: the per-sequence step alone, through the Slurm script: every index.
out2=$tmp/out2
n=$("$batch" --count "$root")
for ((i = 1; i <= n; i++)); do
    SLURM_ARRAY_TASK_ID=$i SLURM_CPUS_PER_TASK=2 SLURM_SUBMIT_DIR=$src \
        bash "$src/tools/batch-slurm.sh" "$root" "$out2" --corvane "$corvane" > /dev/null 2>&1 ||
        fail "Slurm task $i: exit status $?"
done
"$batch" --summary "$root" "$out2" > "$tmp/stdout" || fail "Slurm tasks: $(cat "$tmp/stdout")"
grep -q '^# .* -j 2 ' "$out2/-dash/log" || fail "Slurm task: not run with the task's CPUs as threads"
# The array submitted again: a finished task is skipped by the step itself.
echo "# marker" >> "$out2/-dash/log"
SLURM_ARRAY_TASK_ID=1 SLURM_SUBMIT_DIR=$src bash "$src/tools/batch-slurm.sh" "$root" "$out2" --corvane "$corvane" \
    > "$tmp/stdout" 2>&1 || fail "Slurm task 1 again: exit status $?"
[ "$(tail -n 1 "$out2/-dash/log")" = "# marker" ] || fail "Slurm task 1 again: -dash was run again"
for n in 1 2 3 4; do
    cmp -s "$out/with space/rgb_00$n.ppm" "$out2/with space/rgb_00$n.ppm" || fail "Slurm task: frame $n differs"
done

# --- 5: a frame missing in the middle is a failure (corvane alone would go
# on with the previous frame), and so is an unknown name.
mkdir -p "$tmp/root3/gap"
"$make_sequence" "$tmp/root3/gap" 24 20 6 9 > /dev/null
rm "$tmp/root3/gap/cfa_003.pgm"
status=0
"$batch" --corvane "$corvane" --step -- "$tmp/root3" "$tmp/out3" gap > "$tmp/stdout" 2>&1 || status=$?
[ $status -eq 1 ] || fail "gap: exit status $status"
[ "$(cat "$tmp/out3/gap/status" 2> /dev/null)" = 1 ] || fail "gap: status is not 1"
grep -q 'frames 1 to 6 with 1 missing' "$tmp/out3/gap/log" || fail "gap: log $(cat "$tmp/out3/gap/log")"
[ -e "$tmp/out3/gap/rgb_001.ppm" ] && fail "gap: corvane was run"
status=0
"$batch" --corvane "$corvane" --step -- "$tmp/root3" "$tmp/out3" "../root" > "$tmp/stdout" 2>&1 || status=$?
[ $status -ne 0 ] || fail "a name with a slash was accepted"
status=0
"$batch" --corvane "$tmp/none" "$root" "$out" > "$tmp/stdout" 2>&1 || status=$?
[ $status -ne 0 ] && grep -q 'batch: corvane binary' "$tmp/stdout" || fail "missing binary: $status $(cat "$tmp/stdout")"

# --- 6: names that a shell would read (expansions, quotes, globs, a line
# feed, parallel's own {}), with OUT inside ROOT: every one finishes, OUT is
# no sequence, and a second run finds them all finished.
root4=$tmp/root4
odd=('$HOME and $(touch pwned)' 'star *' 'dq"uote' 'back\slash' $'line\nfeed' '{}' ' lead' '--')
for name in "${odd[@]}"; do
    mkdir -p "$root4/$name"
    "$make_sequence" "$root4/$name" 12 10 4 $((seed++)) > /dev/null || exit 1
done
pushd "$tmp" > /dev/null || exit 1
run_batch --jobs 3 "$root4" "$root4/out"
popd > /dev/null || exit 1
[ $status -eq 0 ] || fail "odd names: exit status $status: $(cat "$tmp/stdout" "$tmp/stderr")"
for name in "${odd[@]}"; do check_finished "$root4/out" "$name" 4; done
[ -e "$tmp/pwned" ] && fail "odd names: a name was run as a command"
[ "$("$batch" --count "$root4")" = ${#odd[@]} ] || fail "odd names: OUT inside ROOT counts as a sequence"
run_batch "$root4" "$root4/out"
grep -qx "batch: ${#odd[@]} sequences, ${#odd[@]} finished before, 0 to run" "$tmp/stdout" ||
    fail "odd names, again: $(cat "$tmp/stdout")"

# --- 7: runs refused before any work: exit status 1, the message, and no
# OUT folder made.  name | message | arguments after --corvane BIN (; between).
mkdir -p "$tmp/empty"
while IFS='|' read -r name expected args; do
    IFS=';' read -r -a argv <<< "$args"
    rm -rf "$tmp/out7"
    status=0
    "$batch" --corvane "$corvane" "${argv[@]}" > "$tmp/stdout" 2> "$tmp/stderr" || status=$?
    [ $status -eq 1 ] || fail "$name: exit status $status, not 1"
    grep -qF -- "$expected" "$tmp/stderr" || fail "$name: message '$(cat "$tmp/stderr")' lacks '$expected'"
    [ -e "$tmp/out7" ] && fail "$name: OUT was made"
done << EOF
empty root|batch: no sequence under $tmp/empty|$tmp/empty;$tmp/out7
missing root|batch: ROOT $tmp/none is not a folder|$tmp/none;$tmp/out7
index past the end|batch: --index 9: ROOT holds 8 sequences|--step;--index;9;$root4;$tmp/out7
index of an empty root|batch: --index 1: ROOT holds 0 sequences|--step;--index;1;$tmp/empty;$tmp/out7
step of a missing root|batch: ROOT $tmp/none is not a folder|--step;--;$tmp/none;$tmp/out7;plain
EOF

# --- 8: stopped while corvane runs, by SIGTERM to the batch (kill) or SIGINT
# to its process group (Ctrl-C): parallel and every corvane end with it, it
# exits 128 + the signal, no stopped sequence has status 0 or keeps its
# input link, and the same command then finishes them all.  corvane runs
# through a stand-in that notes its process id, then becomes the real one.
root5=$tmp/root5 out5=$tmp/out5
for name in s1 s2 s3; do
    mkdir -p "$root5/$name"
    "$make_sequence" "$root5/$name" 1280 720 8 $((seed++)) > /dev/null || exit 1
done
printf '#!/bin/sh\necho $$ >> "$STOP_TEST_PIDS"\nexec "$STOP_TEST_CORVANE" "$@"\n' > "$tmp/corvane-noted"
chmod +x "$tmp/corvane-noted"
export STOP_TEST_PIDS=$tmp/corvane-pids STOP_TEST_CORVANE=$corvane

below() {   # pid: the processes below it
    local child
    for child in $(ps -o pid= --ppid "$1"); do
        echo "$child"
        below "$child"
    done
}
running() {   # pid: alive and not a zombie
    [ -r "/proc/$1/stat" ] && [ "$(sed 's/.*) //' "/proc/$1/stat" 2> /dev/null | cut -d ' ' -f 1)" != Z ]
}

set -m   # the batch in a process group of its own, as a terminal's job
for case in "TERM batch" "INT group"; do
    read -r sig whom <<< "$case"
    rm -rf "$out5" "$STOP_TEST_PIDS"
    "$batch" --corvane "$tmp/corvane-noted" --jobs 2 "$root5" "$out5" > "$tmp/stdout" 2> "$tmp/stderr" &
    bpid=$!
    for ((i = 0; i < 600; i++)); do
        [ "$(grep -c . "$STOP_TEST_PIDS" 2> /dev/null)" = 2 ] && break
        sleep 0.1
    done
    [ "$(grep -c . "$STOP_TEST_PIDS" 2> /dev/null)" = 2 ] || fail "SIG$sig: corvane did not start"
    procs=$(below "$bpid")
    if [ "$whom" = group ]; then kill -"$sig" -- -"$bpid"; else kill -"$sig" "$bpid"; fi
    status=0
    wait "$bpid" || status=$?
    [ $status -eq $((128 + $(kill -l "$sig"))) ] || fail "SIG$sig: exit status $status"
    grep -qx "batch: stopped by SIG$sig; run the same command again to resume" "$tmp/stderr" ||
        fail "SIG$sig: $(cat "$tmp/stderr")"
    left=()
    for p in $procs; do
        running "$p" && left+=("$p")
    done
    if [ ${#left[@]} -gt 0 ]; then
        fail "SIG$sig: left running: $(ps -o pid=,args= -p "$(IFS=,; echo "${left[*]}")")"
        kill -TERM "${left[@]}" 2> /dev/null
    fi
    for name in s1 s2 s3; do
        [ -e "$out5/$name/.input" ] && fail "SIG$sig: $name keeps its input link"
        [ "$(cat "$out5/$name/status" 2> /dev/null)" = 0 ] && check_finished "$out5" "$name" 8
    done
    "$batch" --summary "$root5" "$out5" > /dev/null && fail "SIG$sig: every sequence counts as finished"
done
set +m
run_batch "$root5" "$out5"
[ $status -eq 0 ] || fail "after a stop: exit status $status: $(cat "$tmp/stdout" "$tmp/stderr")"
for name in s1 s2 s3; do check_finished "$out5" "$name" 8; done

if [ $failures -gt 0 ]; then
    echo "batch_test: $failures failure(s)" >&2
    exit 1
fi
echo "batch_test: batch, resumption, --sshlogin :, the step and the Slurm script behave"
