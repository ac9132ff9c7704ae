#!/bin/busybox sh
# /init of the test guest (qemu-module-test.sh): runs the module's phases, prints each result
# on the console as "KTEST ..." lines and powers the guest off. Any failure makes the verdict
# "KTEST-RESULT fail".
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
# The programs' own libraries are in /lib too (their build folder may lie under /tmp).
export LD_LIBRARY_PATH=/lib
export PATH=/bin HOME=/tmp XDG_RUNTIME_DIR=/tmp
# The library must take /dev/ORVANE; the socket it would fall back to does not exist.
export ORVANE_TRANSPORT=kernel ORVANE_DEVICE=/run/orvane/none
dmesg -n 1

verdict=pass
fail() { echo "KTEST FAIL $*"; verdict=fail; }
pass() { echo "KTEST PASS $*"; }

load() {
  if insmod /orvane.ko "$@"; then
    [ -c /dev/ORVANE ] || fail "no /dev/ORVANE after insmod $*"
  else
    fail "insmod orvane.ko $*"
    return 1
  fi
}
unload() { rmmod orvane || fail "rmmod orvane"; }

checks() {
  name=$1
  shift
  if /bin/orvane_kmod_checks "$@" > /tmp/checks.log 2>&1; then
    pass "$name"
  else
    fail "$name"
  fi
  grep -E "^\[ +(OK|FAILED) +\]|Failure|Expected|Which is|Value of|KTEST-INFO|error" /tmp/checks.log
}

for build in counted timed; do
  timed=0
  [ $build = timed ] && timed=1
  export ORVANE_KTEST_BUILD=$build
  if load backend=sim timed_waits=$timed; then
    checks "sim $build: driver checks through the library" --gtest_filter='Sim*'
    unload
  fi
  if load backend=raw timed_waits=$timed; then
    checks "raw ports without an EC, $build: bounded failures" --gtest_filter='NoEc*'
    unload
  fi
done

# An unload while a handle is open is refused and the handle keeps working; once it is closed
# the unload goes through.
if load backend=sim; then
  exec 3<> /dev/ORVANE
  if rmmod orvane 2> /dev/null; then
    fail "rmmod with a handle open was accepted"
  else
    pass "rmmod with a handle open refused"
  fi
  ORVANE_KTEST_BUILD=counted checks "handle open during the unload attempt" \
    --gtest_filter='Sim.AnswersTheBuildsVersion'
  exec 3>&-
  if rmmod orvane; then pass "rmmod after the handle closed"; else fail "rmmod after close"; fi
fi

# The power supplies: values against Tesl's monitor cycle, change events, shared EC lock.
if load backend=sim; then
  if /bin/orvane_kmod_power_checks > /tmp/power.log 2>&1; then
    pass "sim: power supplies ORVANE-A/B/C and ORVANE-AC"
  else
    fail "sim: power supplies"
  fi
  grep -E "^\[ +(OK|FAILED) +\]|Failure|Expected|Which is|Value of|error" /tmp/power.log
  # A simulated unit for the README: on battery, A and B discharging, C out.
  /bin/orvane_kmod_power_checks --unit || fail "setting the simulated unit"
  sleep 2
  for supply in /sys/class/power_supply/ORVANE-*; do
    echo "KTEST-SYSFS $supply"
    grep -v '^POWER_SUPPLY_NAME=' "$supply/uevent" | sed 's/^/KTEST-SYSFS   /'
  done
  unload
fi
if load backend=sim power_supply=0; then
  if ls /sys/class/power_supply/ 2> /dev/null | grep -q ORVANE; then
    fail "power_supply=0 still registers power supplies"
  else
    pass "power_supply=0: no power supplies, /dev/ORVANE serves"
  fi
  ORVANE_KTEST_BUILD=counted checks "power_supply=0: the device answers" \
    --gtest_filter='Sim.AnswersTheBuildsVersion'
  unload
fi

if [ "$(cat /bench)" = 1 ] && load backend=sim; then
  ORVANE_TRANSPORT=socket /bin/orvane.sys --backend sim --device /run/orvane/ORVANE \
    --foreground > /tmp/daemon.log 2>&1 &
  daemon=$!
  for _ in 1 2 3 4 5 6 7 8 9 10; do [ -S /run/orvane/ORVANE ] && break; sleep 1; done
  ORVANE_DEVICE=/run/orvane/ORVANE /bin/orvane_kmod_checks --bench $daemon ||
    fail "benchmark"
  /bin/orvane_kmod_power_checks --bench || fail "power supply benchmark"
  kill $daemon
  wait $daemon
  unload
fi

if dmesg | grep -E "WARNING|BUG|Oops|KASAN|Call Trace|general protection"; then
  fail "dmesg shows warnings or oopses"
else
  pass "dmesg clean"
fi
dmesg | grep -E "orvane" | head -n 20 | sed 's/^/KTEST-DMESG /'
echo "KTEST-RESULT $verdict"
poweroff -f
