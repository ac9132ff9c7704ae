#!/usr/bin/env bash
# Runs every benchmark program of the release build twice, pinned to one CPU and on all CPUs,
# and prints one table: each goal with what it was measured at and its verdict. Every ratio
# compares a benchmark with its baseline measured interleaved in the same run (see
# bench/README.md). Exits 1 when a goal was missed or could not be measured.
#
#   scripts/bench.sh [--no-build] [--cpu N] [program...]     (default: all seven programs)
#
# kernel_module boots Debian's kernel under qemu with orvane.ko (tests/kernel/, one virtual CPU)
# and compares, inside that guest, a library read through /dev/ORVANE with a bare ioctl and
# with the daemon's socket, and the working tick's CPU on both paths; it reports "skipped"
# where qemu or the kernel headers are missing.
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
  programs=(driver_bench driver_flood_bench quenta_bench tesl_core_bench tesl_remote_bench
    tesl_mail_bench tesl_fleet_bench kernel_module)
if [ "$build" = 1 ]; then
  ./scripts/build.sh release
fi
bin=build/release/bin
# tesl_core_bench sets Tesl's idle cost beside Network UPS Tools on a dummy UPS: as root the
# Debian packages are installed when missing (their services stay as the packaging leaves them;
# the benchmark runs its own copies in a temporary folder). Without them the row says skipped.
if [[ " ${programs[*]} " == *" tesl_core_bench "* ]] && [ "$(id -u)" = 0 ] &&
    ! [ -x /lib/nut/dummy-ups ] && command -v apt-get >/dev/null; then
  echo "== installing nut-server and nut-client for tesl_core_bench" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    nut-server nut-client >&2 || echo "(not installed; the row is skipped)" >&2
fi
# The last CPU this process may run on, unless one was named.
if [ -z "$cpu" ]; then
  cpu=$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | tail -1 | sed 's/.*-//')
fi

results=$(mktemp)
logs=$(mktemp -d)
trap 'rm -rf "$results" "$logs"' EXIT
status=0
kernel_module() {
  local log="$logs/kernel_module.txt"
  echo "== kernel_module, in a qemu guest with one virtual CPU" >&2
  if ! tests/kernel/qemu-module-test.sh --checks "$bin/orvane_kmod_checks" \
      --daemon "$bin/orvane.sys" --power-checks "$bin/orvane_kmod_power_checks" \
      --work build/release/tests/kernel/qemu --bench >"$log" 2>&1; then
    status=1
  fi
  if grep -q '^SKIP: ' "$log"; then
    printf 'kernel_module\t(boot test)\t-\t%s\t-\tinfo\n' "$(sed -n 's/^SKIP: //p' "$log")" >>"$results"
  elif grep -q '^KTEST-GOAL' "$log"; then
    grep '^KTEST-GOAL' "$log" | sed 's/^KTEST-GOAL/kernel_module/' >>"$results"
  else
    tail -20 "$log" >&2
    printf 'kernel_module\t(boot test)\t1 (guest)\tdid not finish\t-\tERROR\n' >>"$results"
    status=1
  fi
}

for program in "${programs[@]}"; do
  if [ "$program" = kernel_module ]; then
    kernel_module
    continue
  fi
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
