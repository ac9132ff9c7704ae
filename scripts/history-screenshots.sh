#!/usr/bin/env bash
# The History tab's pictures in docs/images, taken from the real program on a virtual display
# with an XEmbed tray (Xvfb, trayer), against the daemon on the simulated EC running the ageing
# scenario (driver/sim/scenarios/ageing.scn: pack A loses some 0.5 % of its capacity a charge
# cycle, a cycle every few seconds), the history recording a row a second:
#   tesl-history-tab-en.png   the History tab in English, range "All"
#   tesl-history-tab-vi.png   the same tab in Vietnamese
#   tesl-history-plot.png     `tesl --history --plot` over the same history
# Half way, pack B is swapped for a new one, which starts a line of its own.
# Usage: scripts/history-screenshots.sh [output folder] [seconds of ageing]   (default
# docs/images, 150). The power-off request is a harmless echo; everything else lives in a
# temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-docs/images}")"
ageing="${2:-150}"
mkdir -p "$out"

cmake --preset release >/dev/null
cmake --build --preset release --target orvane_sys_x64 orvane_simctl tesl tesl_skin_files -j 6 >/dev/null

bin="$PWD/build/release/bin"
work="$(mktemp -d "${TMPDIR:-/tmp}/tesl-history-shots-XXXXXX")"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

export ORVANE_DEVICE="$work/ORVANE"
export ORVANE_SERVICE_DB="$work/services"
export ORVANE_SYSTEM_DIR="$work/System32"
export XDG_CONFIG_HOME="$work/config"
export XDG_DATA_HOME="$work/data"
export XDG_RUNTIME_DIR="$work/run"
export TESL_LAN=off TESL_ALSA_DEVICE=null TESL_HISTORY_PERIOD=1
export TESL_POWEROFF_COMMAND="echo [screenshots] the machine would power off now"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM TESL_HISTORY
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/Zav"
chmod 700 "$XDG_RUNTIME_DIR"

fail() { echo "history-screenshots: $*" >&2; exit 1; }
wait_for() {
  for _ in $(seq 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

exec 3> >(cat >"$work/display")
Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
wait_for grep -q . "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -1 "$work/display")"
trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
  >/dev/null 2>&1 &
pids+=($!)
wait_for xdotool search --classname '^panel$' || fail "trayer did not start"

"$bin/orvane.sys" --backend sim --device "$ORVANE_DEVICE" --control "$work/control" \
  --scenario driver/sim/scenarios/ageing.scn --foreground 2>"$work/daemon.log" &
pids+=($!)
wait_for test -S "$ORVANE_DEVICE" || fail "the daemon did not come up"
sim() { "$bin/orvane-simctl" --control "$work/control" "$1" >/dev/null; }

tesl_pid=""
main_window() { xdotool search --all --onlyvisible --pid "$tesl_pid" --name '^Tesl Battery Management$'; }
tray_icon() {
  local panel
  panel="$(xdotool search --classname '^panel$' | head -1)"
  xwininfo -tree -id "$panel" | awk '/"Tesl": \("tesl"/ {print $1; exit}'
}
place_of() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h "+" x "+" y}'
}
origin_of() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    END {print x, y}'
}
shoot() { import -window root -crop "$2" +repage "$out/$1"; echo "history-screenshots: $out/$1"; }

# Starts tesl in language $1 and brings it back from the tray with a double-click.
start_tesl() {
  printf '[Setting]\niLanguage=%s\n' "$1" >"$XDG_CONFIG_HOME/Zav/Tesl.ini"
  "$bin/tesl" >>"$work/tesl.log" 2>&1 &
  tesl_pid=$!
  pids+=("$tesl_pid")
  wait_for main_window || fail "no main window"
  wait_for test -n "$(tray_icon)" || fail "no tray icon"
  wait_for sh -c "! xdotool search --all --onlyvisible --pid $tesl_pid --name '^Tesl Battery Management\$'" ||
    fail "the window did not hide"
  local icon ix iy
  icon="$(tray_icon)"
  read -r ix iy < <(xwininfo -id "$icon" | awk '/Absolute upper-left X/ {x=$4}
    /Absolute upper-left Y/ {y=$4} END {print x + 11, y + 11}')
  xdotool mousemove "$ix" "$iy" sleep 0.3 click --repeat 2 --delay 80 1
  wait_for main_window || fail "the double-click did not bring the window back"
  sleep 1
}
stop_tesl() {
  kill -TERM "$tesl_pid"
  wait "$tesl_pid" 2>/dev/null || true
}
# Clicks page point ($1, $2) of the main window.
click_page() {
  local wx wy
  read -r wx wy < <(origin_of "$(main_window)")
  xdotool mousemove $((wx + $1)) $((wy + $2)) sleep 0.2 click 1
}

# English: the packs age while Tesl records; pack B is swapped half way.
start_tesl 0
sleep $((ageing / 2))
sim "pack B remove"
sleep 3
sim "pack B cycles 0"
sim "pack B full 7800"
sim "pack B wear 0"
sim "pack B insert"
sleep $((ageing - ageing / 2))
# The History tab, then "All" with the mouse; Ctrl+1 and Ctrl+3 go away and back.
click_page 310 15
sleep 1
click_page 222 49
sleep 2
xdotool key ctrl+1 sleep 0.5 key ctrl+3
sleep 1
xdotool mousemove 0 799
sleep 0.5
shoot tesl-history-tab-en.png "$(place_of "$(main_window)")"
stop_tesl

# Vietnamese over the same history: the tab by the keyboard (Ctrl+3), "All" with the mouse.
start_tesl 1
xdotool key ctrl+3
sleep 1
click_page 222 49
sleep 2
xdotool mousemove 0 799
sleep 0.5
shoot tesl-history-tab-vi.png "$(place_of "$(main_window)")"
stop_tesl

# The picture of the command line in English.
printf '[Setting]\niLanguage=0\n' >"$XDG_CONFIG_HOME/Zav/Tesl.ini"
"$bin/tesl" --history --plot "$out/tesl-history-plot.png" || fail "--plot failed"
echo "history-screenshots: $out/tesl-history-plot.png"
"$bin/tesl" --health
