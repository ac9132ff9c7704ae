#!/usr/bin/env bash
# Runs one test program and fails it when it leaves a process behind. CTest starts every test
# program of the build through this script (tests/CMakeLists.txt), so a simulated-EC daemon, a
# Tesl, an Xvfb or a broker that a test started and did not stop fails that test by name.
#
#   leave_nothing_behind.sh BUILD_TREE PROGRAM [ARGUMENT...]
#
# The program runs with ORVANE_TEST_MARK set to a value of its own (the build tree, this
# script's pid and the start time); every process it starts inherits the variable, also one
# the library starts detached. After the program ends, a process that still carries that value
# is a leftover: other builds on the machine, other test programs and processes started before
# this run carry another value or none. A leftover is given a few seconds to finish its exit,
# then named on standard error and ended (SIGTERM, then SIGKILL), and the test fails.
set -u
tree=$1
shift
mark="$tree#$$#$(date +%s%N)"
ORVANE_TEST_MARK=$mark "$@"
status=$?

# The pids of the live processes that carry the mark (a process that has exited but is not yet
# reaped has an empty environment and is not listed).
marked() {
    grep -lszxF "ORVANE_TEST_MARK=$mark" /proc/[0-9]*/environ | sed -e 's|^/proc/||' -e 's|/environ$||'
}

left=$(marked)
for _ in $(seq 100); do
    [ -z "$left" ] && exit "$status"
    sleep 0.1
    left=$(marked)
done
[ -z "$left" ] && exit "$status"

{
    echo "leave_nothing_behind: $* left these processes running:"
    for pid in $left; do
        echo "  pid $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    done
} >&2
for pid in $left; do
    kill -TERM "$pid" 2>/dev/null
done
for _ in $(seq 50); do
    [ -z "$(marked)" ] && break
    sleep 0.1
done
for pid in $(marked); do
    kill -KILL "$pid" 2>/dev/null
done
[ "$status" -ne 0 ] && exit "$status"
exit 1
