#!/usr/bin/env bash
# The launcher's own check: a program that leaves a process behind fails, the process is named
# and ended; a process started outside the program (here: before it) is neither named nor ended.
#   leave_nothing_behind_test.sh LAUNCHER BUILD_TREE
set -u
launcher=$1
tree=$2
sleep 600 >/dev/null 2>&1 &
outside=$!
trap 'kill "$outside" 2>/dev/null' EXIT

out=$("$launcher" "$tree" sh -c 'sleep 600 </dev/null >/dev/null 2>&1 & echo "$!"' 2>&1)
status=$?
left=$(printf '%s\n' "$out" | head -n 1)
fail() {
    echo "$1"
    printf '%s\n' "$out"
    exit 1
}
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
[[ $out == *"pid $left: sleep 600"* ]] || fail "the leftover $left is not named"
[ -r "/proc/$left/cmdline" ] && [ -n "$(tr -d '\0' <"/proc/$left/cmdline")" ] && fail "the leftover $left still runs"
[[ $out == *"pid $outside:"* ]] && fail "a process started outside the program is named"
kill -0 "$outside" || fail "a process started outside the program was ended"
"$launcher" "$tree" true || fail "a program that leaves nothing fails"
exit 0
