#!/bin/sh
# Runs inside the fresh root the packages were installed into (chroot, own mount and process
# namespaces), using nothing but what the packages installed. Prints one "ok NAME" or
# "not ok NAME: why" per check. Only the simulated EC is used; the power-off is a marker file.
set -u
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

ok() { echo "ok $1"; }
not_ok() { echo "not ok $1: $2"; }
check() {
    name=$1
    shift
    if "$@" >/dev/null 2>&1; then ok "$name"; else not_ok "$name" "$*"; fi
}

# Wait up to $1 tenths of a second for the command after it to succeed.
wait_for() {
    tries=$1
    shift
    while [ "$tries" -gt 0 ]; do
        "$@" && return 0
        sleep 0.1
        tries=$((tries - 1))
    done
    return 1
}

daemon_pid=""
stop_daemon() {
    if [ -n "$daemon_pid" ]; then
        kill -TERM "$daemon_pid" 2>/dev/null
        wait "$daemon_pid" 2>/dev/null
        daemon_pid=""
    fi
}

# What the packages set up.
check group-orvane getent group orvane
check account-tesl getent passwd tesl
check tesl-in-orvane sh -c 'id -nG tesl | tr " " "\n" | grep -qx orvane'
check tesl-in-audio sh -c 'id -nG tesl | tr " " "\n" | grep -qx audio'
check tesl-no-login sh -c 'getent passwd tesl | grep -q ":/var/lib/tesl:/usr/sbin/nologin$"'
check driver-unit-enabled test -L /etc/systemd/system/multi-user.target.wants/orvane.service
check headless-unit-off test ! -e /etc/systemd/system/multi-user.target.wants/tesl-headless.service
check service-entry grep -qx 'BinaryPath=System32\\Drivers\\orvane.sys' \
    /var/lib/orvane/services/ORVANE.service
check service-driver-link test "$(readlink /var/lib/orvane/System32/Drivers/orvane.sys)" = \
    /usr/sbin/orvane.sys

# The driver as its unit runs it (root, group orvane, /run/orvane made by systemd), on the
# simulated EC with a low battery and no external power.
cat >/tmp/low-battery.scn <<'SCN'
set 0x0120 0x0F
pack A remaining 100
pack B remaining 100
pack C remaining 100
external off
battery on
SCN
install -d -m 0750 -g orvane /run/orvane
/usr/sbin/orvane.sys --backend sim --foreground --device /run/orvane/ORVANE \
    --scenario /tmp/low-battery.scn 2>/tmp/daemon.log &
daemon_pid=$!
check device-up wait_for 100 test -S /run/orvane/ORVANE
check device-mode test "$(stat -c '%a %G' /run/orvane/ORVANE)" = "660 orvane"

# An operator given access as the README says, and an account without it.
adduser --disabled-password --comment "" --quiet panel >/dev/null
usermod -aG orvane panel
as_operator() {
    setpriv --reuid panel --regid panel --init-groups env -i PATH="$PATH" HOME=/home/panel "$@"
}
operator_sees_driver() { as_operator pelmot version | grep -qx 'DRIVER VERSION V1.4'; }
stranger_refused() {
    ! setpriv --reuid nobody --regid nogroup --clear-groups env -i PATH="$PATH" pelmot version \
        >/dev/null 2>&1
}
check pelmot-version operator_sees_driver
check pelmot-read test "$(as_operator pelmot read 0x0120 2>&1)" = "f"
check pelmot-refused-without-group stranger_refused

# The headless battery manager under its account, with the environment of its unit.
unit=/lib/systemd/system/tesl-headless.service
unit_env=$(sed -n 's/^Environment=//p' "$unit" | tr '\n' ' ')
install -d -m 0700 -o tesl -g tesl /run/tesl
# shellcheck disable=SC2086
setpriv --reuid tesl --regid tesl --init-groups env -i PATH="$PATH" $unit_env TESL_LAN=off \
    TESL_ALSA_DEVICE=null TESL_POWEROFF_COMMAND="touch /var/lib/tesl/power-off-requested" \
    tesl --headless >/tmp/tesl.log 2>&1 &
tesl_pid=$!
check tesl-status-line wait_for 300 grep -q 'Tesl headless: driver V1.4, library V1.2' /tmp/tesl.log
check tesl-reads-packs wait_for 300 grep -q '^A [0-9]*% InUse' /tmp/tesl.log
check tesl-power-off wait_for 900 test -e /var/lib/tesl/power-off-requested
kill -TERM "$tesl_pid" 2>/dev/null
wait "$tesl_pid" 2>/dev/null
check tesl-settings-saved test -s /var/lib/tesl/config/Zav/Tesl.ini
check tesl-key-private test "$(stat -c '%a %U' /var/lib/tesl/data/Zav/data-protection.key 2>&1)" = "600 tesl"
sed 's/^/  tesl: /' /tmp/tesl.log | head -n 8

# The library's own start from the registered service (on the simulated EC here, as an
# administrator may set it), then removal stops that driver and keeps the settings.
stop_daemon
sed -i 's/^Backend=raw$/Backend=sim/' /var/lib/orvane/services/ORVANE.service
check ravlin-starts-driver sh -c 'env -i PATH=$PATH Ravlin && pelmot version >/dev/null'
ravlin_pid=$(head -n 1 /var/lib/orvane/services/ORVANE.pid 2>/dev/null)
check ravlin-driver-is-packaged test "$(readlink "/proc/$ravlin_pid/exe" 2>&1)" = /usr/sbin/orvane.sys

# The kernel driver's source is registered with DKMS (built only where headers are); the
# module is never loaded here.
check dkms-knows-module sh -c 'dkms status -m orvane -v 1.0 | grep -q "^orvane/1.0"'
check dkms-source-builds-power-supplies sh -c \
  'grep -q orvane_power.o /usr/src/orvane-1.0/Kbuild && grep -q orvane_pack.o /usr/src/orvane-1.0/Kbuild'
check udev-rule-gives-group grep -q 'GROUP="orvane", MODE="0660"' /usr/lib/udev/rules.d/60-orvane.rules
check unit-skips-with-module grep -qx 'ConditionPathExists=!/dev/ORVANE' /lib/systemd/system/orvane.service

DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq tesl orvane-tools libquenta-dev orvane-dkms orvane-driver \
    >/tmp/remove.log 2>&1 || cat /tmp/remove.log
check remove-stops-driver wait_for 100 test ! -d "/proc/$ravlin_pid"
check remove-keeps-tesl-settings test -s /var/lib/tesl/config/Zav/Tesl.ini
check remove-keeps-service-entry test -s /var/lib/orvane/services/ORVANE.service
check remove-keeps-group getent group orvane
check remove-takes-programs test ! -e /usr/bin/tesl -a ! -e /usr/sbin/orvane.sys

dpkg --purge tesl orvane-tools libquenta-dev orvane-dkms orvane-driver >/tmp/purge.log 2>&1 || cat /tmp/purge.log
check purge-takes-group sh -c '! getent group orvane'
check purge-takes-account sh -c '! getent passwd tesl'
check purge-takes-state test ! -e /var/lib/tesl -a ! -e /var/lib/orvane
check purge-takes-dkms-source test ! -e /usr/src/orvane-1.0
exit 0
