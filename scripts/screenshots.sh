#!/usr/bin/env bash
# The desktop program's pictures in docs/images, taken from the real program on a virtual
# display with an XEmbed tray (Xvfb, trayer), against the daemon on the simulated EC:
#   tesl-battery-page-en.png  the battery page in English (packs charging, full, absent)
#   tesl-battery-page-vi.png  the same page in Vietnamese
#   tesl-countdown.png        the shutdown countdown over the page, the charge nearly gone
#   tesl-about.png            the about box (F1)
#   tesl-tray-menu.png        the tray icon with its menu
#   tesl-battery-page-stale.png  the page while the driver does not answer (stopped)
# Usage: scripts/screenshots.sh [output folder]   (default docs/images)
# The power-off request is a harmless echo; everything else lives in a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-docs/images}")"
mkdir -p "$out"

cmake --preset release >/dev/null
cmake --build --preset release --target orvane_sys_x64 tesl tesl_skin_files -j "$(nproc)" >/dev/null

bin="$PWD/build/release/bin"
work="$(mktemp -d "${TMPDIR:-/tmp}/tesl-shots-XXXXXX")"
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
export TESL_LAN=off TESL_ALSA_DEVICE=null
export TESL_POWEROFF_COMMAND="echo [screenshots] the machine would power off now"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/Zav"
chmod 700 "$XDG_RUNTIME_DIR"

fail() { echo "screenshots: $*" >&2; exit 1; }
# Polls a command until it succeeds (about 20 s at most).
wait_for() {
  for _ in $(seq 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# The display: Xvfb chooses a free number and writes it on fd 3.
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

cat >"$work/page.scn" <<'EOF'
pack A remaining 4900
pack A cycles 112
pack B cycles 87
pack C remove
external on
battery on
EOF
"$bin/orvane.sys" --backend sim --device "$ORVANE_DEVICE" --control "$work/control" \
  --scenario "$work/page.scn" --foreground 2>"$work/daemon.log" &
daemon_pid=$!
pids+=("$daemon_pid")
wait_for test -S "$ORVANE_DEVICE" || fail "the daemon did not come up"
sim() { "$bin/orvane-simctl" --control "$work/control" "$1" >/dev/null; }

tesl_pid=""
main_window() { xdotool search --all --onlyvisible --pid "$tesl_pid" --name '^Tesl Battery Management$'; }
tray_icon() {
  local panel
  panel="$(xdotool search --classname '^panel$' | head -1)"
  xwininfo -tree -id "$panel" | awk '/"Tesl": \("tesl"/ {print $1; exit}'
}
# The window's place as WxH+X+Y (there is no window manager: the window is its client area).
place_of() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h "+" x "+" y}'
}
shoot() { import -window root -crop "$2" +repage "$out/$1"; echo "screenshots: $out/$1"; }

# Starts tesl in language $1, waits until it sits in the tray and brings it back with a
# double-click on the icon, as a user does.
start_tesl() {
  printf '[Setting]\niLanguage=%s\n' "$1" >"$XDG_CONFIG_HOME/Zav/Tesl.ini"
  "$bin/tesl" >>"$work/tesl.log" 2>&1 &
  tesl_pid=$!
  pids+=("$tesl_pid")
  wait_for main_window || fail "no main window"
  wait_for test -n "$(tray_icon)" || fail "no tray icon"
  wait_for sh -c "! xdotool search --all --onlyvisible --pid $tesl_pid --name '^Tesl Battery Management\$'" ||
    fail "the window did not hide"
  local icon
  icon="$(tray_icon)"
  read -r ix iy < <(xwininfo -id "$icon" | awk '/Absolute upper-left X/ {x=$4}
    /Absolute upper-left Y/ {y=$4} END {print x + 11, y + 11}')
  xdotool mousemove "$ix" "$iy" sleep 0.3 click --repeat 2 --delay 80 1
  wait_for main_window || fail "the double-click did not bring the window back"
  xdotool mousemove 0 799
  sleep 1.5
}
stop_tesl() {
  kill -TERM "$tesl_pid"
  wait "$tesl_pid" 2>/dev/null || true
}

# English: the page, the about box, the tray menu, then the countdown.
start_tesl 0
main="$(main_window)"
page="$(place_of "$main")"
shoot tesl-battery-page-en.png "$page"

xdotool windowfocus --sync "$main" key F1
wait_for xdotool search --onlyvisible --name '^About Tesl Battery Management$' || fail "no about box"
about="$(xdotool search --onlyvisible --name '^About Tesl Battery Management$' | head -1)"
sleep 0.5
shoot tesl-about.png "$(place_of "$about")"
xdotool windowfocus --sync "$about" key Escape

# The right button near the icon's lower left corner: the menu opens below it, the icon stays
# in sight.
xdotool mousemove $((ix - 8)) $((iy + 9)) sleep 0.3 mousedown 3 sleep 0.1 mouseup 3
sleep 0.8
shoot tesl-tray-menu.png "240x64+1040+0"
# The empty desktop (black on Xvfb) painted as a desktop background; the panel, icon and
# menu keep their pixels.
mogrify -fill '#3b6e8f' -draw 'color 0,0 floodfill' "$out/tesl-tray-menu.png"
xdotool key Escape
sleep 0.3

sim "pack A percent 3"
sim "pack B percent 2"
sim "external off"
wait_for xdotool search --onlyvisible --name '^Shutdown Countdown$' || fail "no countdown"
sleep 2.5
shoot tesl-countdown.png "$page"
stop_tesl

# Vietnamese, over the same packs as the English page.
sim "pack A remaining 4900"
sim "pack B full 7800"
sim "pack B remaining 7800"
sim "external on"
start_tesl 1
shoot tesl-battery-page-vi.png "$(place_of "$(main_window)")"
stop_tesl

# The driver stopped: after two working ticks without an answer the page says since when and
# draws the old values grey.
start_tesl 0
kill -STOP "$daemon_pid"
sleep 3.5
shoot tesl-battery-page-stale.png "$(place_of "$(main_window)")"
kill -CONT "$daemon_pid"
stop_tesl
