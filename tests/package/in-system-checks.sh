#!/bin/sh
# Runs inside the booted container (systemd as process 1, dbus, logind, polkit) made from the
# fresh root with the packages installed. The driver's unit is switched to the simulated EC
# by a drop-in written before the boot, and the headless service's power-off is replaced by
# a recorder that only asks logind whether this account may power off (CanPowerOff). Prints
# one "ok NAME" or "not ok NAME: why" per check.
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
active() { [ "$(systemctl is-active "$1")" = active ]; }
inactive() { [ "$(systemctl is-active "$1")" != active ]; }

timeout 120 systemctl is-system-running --wait >/dev/null 2>&1
check system-up wait_for 600 systemctl is-active --quiet multi-user.target

# The driver came up at boot from its enabled unit.
check driver-enabled systemctl is-enabled --quiet orvane.service
check driver-active wait_for 100 active orvane.service
check device-mode test "$(stat -c '%a %G' /run/orvane/ORVANE)" = "660 orvane"
check headless-off test "$(systemctl is-enabled tesl-headless.service)" = disabled
check headless-inactive inactive tesl-headless.service

# Switched on as the README says; it runs under its hardened unit as the account tesl.
systemctl enable --now tesl-headless.service >/dev/null 2>&1
check headless-active wait_for 100 active tesl-headless.service
headless_reads() {
    journalctl -u tesl-headless.service --no-pager -o cat 2>/dev/null |
        grep -q '^A [0-9]*% InUse'
}
check headless-reads-packs wait_for 300 headless_reads
runs_as_tesl() {
    pid=$(systemctl show -p MainPID --value tesl-headless.service)
    [ "$(stat -c %U "/proc/$pid")" = tesl ] && [ "$(cat "/proc/$pid/comm")" = tesl ]
}
check headless-runs-as-tesl runs_as_tesl
check headless-power-off-requested wait_for 900 test -s /var/lib/tesl/power-off-check
check headless-may-power-off grep -qx 's "yes"' /var/lib/tesl/power-off-check
check headless-groups grep -q 'groups=.*(audio).*(orvane)\|groups=.*(orvane).*(audio)' \
    /var/lib/tesl/power-off-check
check headless-settings-saved test -s /var/lib/tesl/config/Zav/Tesl.ini
others_may_not() {
    answer=$(systemd-run --wait --pipe --quiet -p User=nobody busctl call org.freedesktop.login1 \
        /org/freedesktop/login1 org.freedesktop.login1.Manager CanPowerOff 2>&1)
    [ -n "$answer" ] && [ "$answer" != 's "yes"' ]
}
check polkit-rule-is-narrow others_may_not
exposure=$(systemd-analyze security tesl-headless.service --no-pager 2>/dev/null |
    sed -n 's/.*Overall exposure level for tesl-headless.service: \([0-9.]*\) \([A-Z]*\).*/\1 \2/p')
echo "  tesl-headless.service exposure: $exposure"
case "$exposure" in
    *" SAFE" | *" OK") ok headless-hardened ;;
    *) not_ok headless-hardened "exposure $exposure" ;;
esac

# Removal stops both services and keeps the settings; purge takes the group.
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq tesl >/tmp/remove.log 2>&1 || cat /tmp/remove.log
check remove-stops-headless wait_for 100 inactive tesl-headless.service
check remove-keeps-settings test -s /var/lib/tesl/config/Zav/Tesl.ini
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq orvane-tools libquenta-dev orvane-dkms orvane-driver \
    >/tmp/remove.log 2>&1 || cat /tmp/remove.log
check remove-stops-driver wait_for 100 inactive orvane.service
check remove-takes-device test ! -e /run/orvane/ORVANE
dpkg --purge tesl orvane-tools libquenta-dev orvane-dkms orvane-driver >/tmp/purge.log 2>&1 || cat /tmp/purge.log
check purge-takes-group sh -c '! getent group orvane'
check purge-takes-unit-links test ! -e /etc/systemd/system/multi-user.target.wants/orvane.service
exit 0
