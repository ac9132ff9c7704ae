#!/usr/bin/env bash
# The battery manager demo: builds the release configuration, starts the driver daemon on the
# simulated EC with three discharging packs, and runs Tesl against it: the desktop program
# (main window, pages and tray) when a display is there, `tesl --headless` otherwise. The packs
# run down, the low-power warning and the buzzer start, then the shutdown countdown opens and
# counts to zero, where the power-off request is a harmless echo.
#
# Usage: scripts/demo.sh [--headless] [seconds]   (default 170: on through the power-off
# request until external power returns; Ctrl-C ends it early)
# Everything lives in a temporary folder that is removed at the end; the LAN exchange is off.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=desktop
if [ "${1:-}" = "--headless" ]; then
  mode=headless
  shift
fi
seconds="${1:-170}"

./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target orvane_sys_x64 tesl -j "$(nproc)"

bin="$PWD/build/release/bin"
work="$(mktemp -d "${TMPDIR:-/tmp}/tesl-demo-XXXXXX")"
daemon_pid=""
cleanup() {
  if [ -n "$daemon_pid" ] && kill -0 "$daemon_pid" 2>/dev/null; then
    kill -TERM "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A display that answers, or the headless runner.
if [ "$mode" = desktop ]; then
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    :
  elif [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    mode=headless
  fi
fi

# Every folder the system uses points into the temporary folder.
export ORVANE_DEVICE="$work/ORVANE"
export ORVANE_SERVICE_DB="$work/services"
export ORVANE_SYSTEM_DIR="$work/System32"
export XDG_CONFIG_HOME="$work/config"
export XDG_DATA_HOME="$work/data"
export XDG_RUNTIME_DIR="$work/run"
export TESL_LAN=off
export TESL_POWEROFF_COMMAND="echo [demo] the machine would power off now"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

"$bin/orvane.sys" --backend sim --device "$ORVANE_DEVICE" --control "$work/control" \
  --scenario "$PWD/driver/sim/scenarios/demo-discharge.scn" --foreground 2>"$work/daemon.log" &
daemon_pid=$!
for _ in $(seq 100); do
  [ -S "$ORVANE_DEVICE" ] && break
  kill -0 "$daemon_pid" 2>/dev/null || { cat "$work/daemon.log" >&2; exit 1; }
  sleep 0.1
done
[ -S "$ORVANE_DEVICE" ] || { echo "demo: the daemon did not come up" >&2; exit 1; }

status=0
if [ "$mode" = desktop ]; then
  echo "demo: tesl on the desktop for ${seconds}s (buzzer ~45 s, countdown ~75 s, power back" \
    "~150 s); it sits in the tray, double-click its icon to bring the window back"
  timeout --signal=TERM --kill-after=5 "$seconds" "$bin/tesl" || status=$?
else
  echo "demo: tesl --headless for ${seconds}s (buzzer ~45 s, countdown ~75 s, power back ~150 s)"
  timeout --signal=TERM --kill-after=5 "$seconds" "$bin/tesl" --headless || status=$?
fi
# timeout reports 124 when it ended tesl on schedule.
[ "$status" -eq 0 ] || [ "$status" -eq 124 ] || exit "$status"
