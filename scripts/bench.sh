#!/usr/bin/env bash
# Runs every benchmark program of the release build twice, pinned to one CPU and on all CPUs,
# and prints one table: each goal with what it was measured at and its verdict. Every ratio
# compares a benchmark with its baseline measured interleaved in the same run (see
# bench/README.md). Exits 1 when a goal was missed or could not be measured.
#
#   scripts/bench.sh [--no-build] [--cpu N] [program...]     (default: all six programs)
#
# BENCH_ARGS adds Google Benchmark flags to every program (e.g. --benchmark_min_time=0.2).
# ORVANE_BENCH_BASELINE_DAEMON=PATH measures another orvane.sys beside this build's (driver_bench).
# The LAN benchmark needs root for its network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
build=1
cpu=""
programs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0 ;;
    --cpu) cpu="$2"; shift ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) programs+=("$1") ;;
  esac
  shift
done
[ ${#programs[@]} -gt 0 ] ||
  programs=(driver_bench driver_flood_bench quenta_bench tesl_core_bench tesl_remote_bench tesl_mail_bench
    tesl_fleet_bench)
if [ "$build" = 1 ]; then
  ./scripts/build.sh release
fi
bin=build/release/bin
# The last CPU this process may run on, unless one was named.
if [ -z "$cpu" ]; then
  cpu=$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | tail -1 | sed 's/.*-//')
fi

results=$(mktemp)
logs=$(mktemp -d)
trap 'rm -rf "$results" "$logs"' EXIT
status=0
for program in "${programs[@]}"; do
  for mode in pinned unpinned; do
    log="$logs/$program-$mode.txt"
    run=("$bin/$program" --benchmark_color=false ${BENCH_ARGS:-})
    [ "$mode" = pinned ] && run=(taskset -c "$cpu" "${run[@]}")
    if [ "$mode" = pinned ]; then echo "== $program, pinned to CPU $cpu" >&2; else echo "== $program, all CPUs" >&2; fi
    if ! "${run[@]}" >"$log" 2>&1; then
      status=1
    fi
    if grep -q '^GOAL' "$log"; then
      grep '^GOAL' "$log" | sed "s/^GOAL/$program/" >>"$results"
    else
      echo "$program did not finish; its output:" >&2
      tail -20 "$log" >&2
      printf '%s\t(the program)\t%s\tdid not finish\t-\tERROR\n' "$program" "$mode" >>"$results"
      status=1
    fi
  done
done

echo
{
  printf 'program\tgoal\tCPUs\tmeasured\tgoal\tverdict\n'
  sort -s -t$'\t' -k1,1 -k2,2 "$results"
} | column -t -s$'\t'
if grep -qP '\t(MISSED|ERROR)$' "$results"; then
  status=1
fi
if [ "$status" != 0 ]; then
  echo
  echo "At least one goal was missed or could not be measured."
fi
exit "$status"
