#!/usr/bin/env bash
# orvane.ko tested in a booted kernel, without the hardware and without touching this machine:
# builds the module against Debian's linux-headers of the kernel that linux-image-amd64 names,
# boots that Debian kernel under qemu-system-x86_64 (software emulation, one virtual CPU) with a
# small initramfs made here (busybox-static, the module, the checks, their libraries), and reads
# the guest's verdict from its console. Inside the guest:
#   - backend=sim, counted and timed waits: the driver checks through libquenta.so (every
#     control code, the write mark, short buffers, bad codes, concurrent clients);
#   - the raw ports of the virtual machine (no EC behind them), both waits: bounded failures;
#   - an unload refused while a handle is open, accepted once it is closed;
#   - dmesg free of warnings, oopses and KASAN reports;
#   - the power supplies ORVANE-A/B/C and ORVANE-AC (kmod_power_checks.cpp) against Tesl's
#     monitor cycle, their change events, and power_supply=0; the properties of a simulated
#     unit are kept in FOLDER/power-supply.txt;
#   - with --bench: the round trips (module, bare ioctl, daemon) and the tick's CPU.
#
# usage: qemu-module-test.sh --checks PROGRAM --daemon ORVANE_SYS --power-checks PROGRAM
#                            --work FOLDER [--bench]
# Prints "SKIP: reason" and exits 0 when qemu, busybox-static, cpio or the headers are missing
# (scripts/install-deps.sh installs them) or the kernel image cannot be fetched by apt.
# ORVANE_KTEST_KERNEL names another kernel version (its headers must be installed).
set -euo pipefail

checks="" daemon="" power_checks="" work="" bench=0
while [ $# -gt 0 ]; do
  case "$1" in
    --checks) checks=$2; shift 2 ;;
    --daemon) daemon=$2; shift 2 ;;
    --power-checks) power_checks=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --bench) bench=1; shift ;;
    *) echo "usage: $0 --checks PROGRAM --daemon ORVANE_SYS --power-checks PROGRAM" \
         "--work FOLDER [--bench]" >&2; exit 2 ;;
  esac
done
[ -n "$checks" ] && [ -n "$daemon" ] && [ -n "$power_checks" ] && [ -n "$work" ] ||
  { echo "missing arguments" >&2; exit 2; }

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
skip() { echo "SKIP: $*"; exit 0; }

command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 missing (package qemu-system-x86)"
command -v cpio >/dev/null || skip "cpio missing"
busybox=""
for candidate in /bin/busybox /usr/bin/busybox; do
  if [ -x "$candidate" ] && ! ldd "$candidate" >/dev/null 2>&1; then busybox=$candidate; break; fi
done
[ -n "$busybox" ] || skip "a static busybox is missing (package busybox-static)"

version=${ORVANE_KTEST_KERNEL:-$(apt-cache depends linux-image-amd64 2>/dev/null |
  sed -n 's/.*Depends: linux-image-\(.*\)$/\1/p' | head -n 1)}
[ -n "$version" ] || skip "no Debian kernel version found (apt-cache depends linux-image-amd64)"
headers=/usr/src/linux-headers-$version
[ -f "$headers/Makefile" ] || skip "headers of $version missing (package linux-headers-$version)"

mkdir -p "$work"
work=$(cd "$work" && pwd)
# The kernel image comes from Debian's package of that name, fetched once into the work folder.
vmlinuz=$work/kernel/vmlinuz-$version
if [ ! -f "$vmlinuz" ]; then
  mkdir -p "$work/kernel"
  (cd "$work/kernel" && apt-get download "linux-image-$version" >/dev/null 2>&1) ||
    skip "apt-get download linux-image-$version failed"
  deb=$(ls "$work"/kernel/linux-image-"$version"_*.deb | head -n 1)
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work/kernel" "./boot/vmlinuz-$version"
  mv "$work/kernel/boot/vmlinuz-$version" "$vmlinuz"
  rm -rf "$work/kernel/boot" "$deb"
fi

echo "== building orvane.ko against $headers"
rm -rf "$work/module"
"$root/driver/kernel/stage-source.sh" "$work/module"
make -s -C "$headers" M="$work/module" modules > "$work/module-build.log" 2>&1 ||
  { cat "$work/module-build.log"; echo "module build failed"; exit 1; }
if grep -E "warning:|error:" "$work/module-build.log"; then echo "module build warned"; exit 1; fi

echo "== making the initramfs"
rootfs=$work/rootfs
rm -rf "$rootfs"
mkdir -p "$rootfs"/{bin,lib,lib64,proc,sys,dev,run,tmp}
cp "$busybox" "$rootfs/bin/busybox"
cp "$work/module/orvane.ko" "$rootfs/orvane.ko"
cp "$checks" "$rootfs/bin/orvane_kmod_checks"
cp "$daemon" "$rootfs/bin/orvane.sys"
cp "$power_checks" "$rootfs/bin/orvane_kmod_power_checks"
# The programs are dynamic: their libraries and the loader travel with them, at their paths,
# and once more in /lib, where the loader also looks: a build tree under /tmp (which the guest
# mounts a tmpfs over) or /run would otherwise hide the project's own libraries.
for program in "$checks" "$daemon" "$power_checks"; do
  ldd "$program" | grep -o '/[^ ]*' | while read -r library; do
    mkdir -p "$rootfs$(dirname "$library")"
    cp -L "$library" "$rootfs$library"
    cp -L "$library" "$rootfs/lib/$(basename "$library")"
  done
done
cp "$here/guest-init.sh" "$rootfs/init"
chmod +x "$rootfs/init"
echo "$bench" > "$rootfs/bench"
(cd "$rootfs" && find . | cpio -o -H newc --quiet | gzip -1) > "$work/initramfs.gz"

echo "== booting $version under qemu (tcg)"
start=$(date +%s)
set +e
timeout 240 qemu-system-x86_64 -accel tcg -smp 1 -m 512 -nographic -no-reboot \
  -kernel "$vmlinuz" -initrd "$work/initramfs.gz" \
  -append "console=ttyS0 panic=-1 edd=off quiet oops=panic" > "$work/console.log" 2>&1
qemu_status=$?
set -e
elapsed=$(( $(date +%s) - start ))
tr -d '\r' < "$work/console.log" | grep -E "^(KTEST|\[ +(OK|FAILED|RUN) +\]|  Expected|  Actual|Which is|Value of|/)" || true
echo "== guest ran ${elapsed} s (qemu status $qemu_status); console: $work/console.log"
tr -d '\r' < "$work/console.log" | sed -n 's/^KTEST-SYSFS //p' |
  awk -f "$here/power-supply-table.awk" > "$work/power-supply.txt"
if tr -d '\r' < "$work/console.log" | grep -qx "KTEST-RESULT pass"; then
  exit 0
fi
echo "kernel module test failed"
exit 1
