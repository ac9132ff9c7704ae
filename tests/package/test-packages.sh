#!/usr/bin/env bash
# The Debian packages as a panel PC image build would use them: builds them, runs lintian,
# checks each package's file list, the systemd units, desktop entries and manual pages, then
# installs them into a fresh Debian root made here (mmdebstrap, the machine's own suite and
# sources) and runs the installed programs there against the installed daemon on the
# simulated EC, from the installed paths alone (in-root-checks.sh), then removal and purge.
# A copy of the root is booted as a container (systemd-nspawn, without the right to the I/O
# ports, the driver's unit switched to the simulated EC before the boot) to run the units
# under systemd: the driver at boot, the headless service switched on, its power-off right,
# and removal stopping both (in-system-checks.sh).
# Needs root. Ends with "packages: N passed, N failed".
# Usage: tests/package/test-packages.sh [DEB-FOLDER]   (a folder given holds built packages)
set -uo pipefail
cd "$(dirname "$0")/../.."
here=tests/package

if [ "$(id -u)" -ne 0 ]; then
  echo "packages: needs root (dpkg into a fresh root); skipped"
  exit 0
fi

passed=0
failed=0
ok() { echo "ok $1"; passed=$((passed + 1)); }
not_ok() { echo "not ok $1: $2"; failed=$((failed + 1)); }
finish() {
  echo "packages: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

debs=${1:-}
if [ -z "$debs" ]; then
  debs=build/packages
  ./scripts/package.sh "$debs" >build/package.log 2>&1 || {
    tail -n 40 build/package.log
    not_ok build "scripts/package.sh failed (build/package.log)"
    finish
  }
fi
debs=$(cd "$debs" && pwd)
ok build

# Lintian: errors fail, the rest is shown.
if lintian --fail-on error --display-level '>=warning' "$debs"/*.deb 2>&1 | grep -v 'running with root'; then :; fi
if lintian --fail-on error "$debs"/*.deb >/dev/null 2>&1; then ok lintian; else not_ok lintian "errors above"; fi

# Each package holds exactly the files of its list (directories aside).
for deb in "$debs"/*.deb; do
  package=$(dpkg-deb -f "$deb" Package)
  expected=$(sed -n "s|^$package /|/|p" "$here/expected-files.txt" | sort)
  # Names as the archive holds them (the skin's file names have spaces); folders end in "/".
  actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort)
  if [ -z "$expected" ]; then
    not_ok "files-$package" "no list in $here/expected-files.txt"
  elif [ "$expected" = "$actual" ]; then
    ok "files-$package"
  else
    not_ok "files-$package" "$(diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' | tr '\n' ' ')"
  fi
done

# Nothing of the build tree is compiled in: every program finds its files from the installed
# tree alone.
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/orvane-unpacked-XXXXXX")
for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$unpacked"; done
if hits=$(grep -rlaF "$PWD/" "$unpacked"); then
  not_ok no-build-paths "$(echo "$hits" | sed "s|^$unpacked||" | tr '\n' ' ')"
else
  ok no-build-paths
fi
rm -rf "$unpacked"

# A fresh root of this machine's Debian release with systemd, D-Bus and polkit, as on a panel
# PC image, and the packages installed by apt, which brings in the dependencies they declare.
root=$(mktemp -d "${TMPDIR:-/tmp}/orvane-root-XXXXXX")
boot_root="$root.boot"
nspawn_pid=""
cleanup() {
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    kill -TERM "$nspawn_pid" 2>/dev/null
    for _ in $(seq 300); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nspawn_pid" 2>/dev/null
  fi
  rm -rf "$root" "$boot_root"
}
trap cleanup EXIT
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && sources+=("$f")
done
includes=()
for deb in "$debs"/*.deb; do includes+=("--include=$deb"); done
# Bounded: a stalled mirror fails the install instead of holding up the run.
if timeout 1800 mmdebstrap --variant=apt --include=systemd,dbus,polkitd "${includes[@]}" \
  --setup-hook="mkdir -p \"\$1$debs\"" --setup-hook="sync-in $debs $debs" \
  --customize-hook="rm -rf \"\$1$debs\"" \
  "$suite" "$root" "${sources[@]}" </dev/null >build/package-root.log 2>&1; then
  ok install
else
  tail -n 30 build/package-root.log
  not_ok install "mmdebstrap with the packages failed (build/package-root.log)"
  finish
fi

# The units as installed, against the installed tree.
for unit in orvane.service tesl-headless.service; do
  if out=$(systemd-analyze verify --man=no --root="$root" "$root/lib/systemd/system/$unit" 2>&1) && [ -z "$out" ]; then
    ok "verify-$unit"
  else
    not_ok "verify-$unit" "$out"
  fi
done

# Desktop entries, wherever the packages put them.
mapfile -t desktop_files < <(find "$root/usr/share/applications" "$root/etc/xdg/autostart" \
  -name '*.desktop' 2>/dev/null)
for f in "${desktop_files[@]}"; do
  if out=$(desktop-file-validate "$f" 2>&1) && [ -z "$out" ]; then
    ok "desktop-${f#"$root"}"
  else
    not_ok "desktop-${f#"$root"}" "$out"
  fi
done

# Manual pages: every program has one, and man has nothing to say about any.
for page in man1/tesl.1 man1/pelmot.1 man1/Pelmot.1 man1/orvane-simctl.1 man8/orvane.sys.8 \
  man8/Ravlin.8 man8/orvane-install-driver.8; do
  file="$root/usr/share/man/$page.gz"
  if [ ! -e "$file" ]; then
    not_ok "man-$page" "missing"
  elif out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null) && [ -z "$out" ]; then
    ok "man-$page"
  else
    not_ok "man-$page" "$out"
  fi
done

cp -a "$root" "$boot_root"

# The installed programs inside the root, in namespaces of their own so that nothing they
# start outlives the check; ten minutes at most.
cp "$here/in-root-checks.sh" "$root/tmp/in-root-checks.sh"
results=$(timeout 600 unshare --mount --pid --fork --kill-child -- /bin/sh -c '
  mount -t proc proc "$1/proc" && mount --bind /dev "$1/dev" && mount -t tmpfs tmpfs "$1/run" &&
    chroot "$1" /bin/sh /tmp/in-root-checks.sh' sh "$root" 2>&1)
[ $? -ne 124 ] || not_ok in-root-checks "ran out of time (ten minutes)"
echo "$results" | grep -v '^ok \|^not ok '
while read -r line; do
  case "$line" in
    "ok "*) ok "${line#ok }" ;;
    "not ok "*) rest=${line#not ok }; not_ok "${rest%%:*}" "${rest#*: }" ;;
  esac
done < <(echo "$results")

# The booted copy. Before the boot: the driver's unit on the simulated EC with a low battery,
# and the headless service's power-off replaced by a recorder of the answer to CanPowerOff.
mkdir -p "$boot_root/etc/systemd/system/orvane.service.d" \
  "$boot_root/etc/systemd/system/tesl-headless.service.d" "$boot_root/etc/orvane-test"
sed -n '/^cat >\/tmp\/low-battery.scn/,/^SCN$/p' "$here/in-root-checks.sh" | sed '1d;$d' \
  >"$boot_root/etc/orvane-test/low-battery.scn"
cat >"$boot_root/etc/systemd/system/orvane.service.d/simulated-ec.conf" <<'UNIT'
[Service]
ExecStart=
ExecStart=/usr/sbin/orvane.sys --foreground --backend sim --device ${ORVANE_DEVICE} --scenario /etc/orvane-test/low-battery.scn
UNIT
cat >"$boot_root/usr/local/bin/record-power-off" <<'REC'
#!/bin/sh
{ busctl call org.freedesktop.login1 /org/freedesktop/login1 org.freedesktop.login1.Manager \
    CanPowerOff 2>&1; id; } >/var/lib/tesl/power-off-check.new
mv /var/lib/tesl/power-off-check.new /var/lib/tesl/power-off-check
REC
chmod 0755 "$boot_root/usr/local/bin/record-power-off"
cat >"$boot_root/etc/systemd/system/tesl-headless.service.d/test.conf" <<'UNIT'
[Service]
Environment=TESL_LAN=off TESL_ALSA_DEVICE=null TESL_POWEROFF_COMMAND=/usr/local/bin/record-power-off
UNIT
cp "$here/in-system-checks.sh" "$boot_root/root/in-system-checks.sh"

systemd-nspawn --quiet --boot --directory="$boot_root" --machine=orvane-package-test \
  --register=no --keep-unit --private-network --drop-capability=CAP_SYS_RAWIO \
  </dev/null >build/package-boot.log 2>&1 &
nspawn_pid=$!
leader=""
for _ in $(seq 300); do
  leader=$(pgrep -P "$nspawn_pid" | head -n 1)
  [ -n "$leader" ] && break
  kill -0 "$nspawn_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$leader" ]; then
  echo "skip boot: the container did not start here ($(tail -n 3 build/package-boot.log | tr '\n' ' '))"
  finish
fi
results=$(timeout 600 nsenter --target "$leader" --all /bin/sh /root/in-system-checks.sh 2>&1)
[ $? -ne 124 ] || not_ok in-system-checks "ran out of time (ten minutes)"
echo "$results" | grep -v '^ok \|^not ok '
while read -r line; do
  case "$line" in
    "ok "*) ok "boot-${line#ok }" ;;
    "not ok "*) rest=${line#not ok }; not_ok "boot-${rest%%:*}" "${rest#*: }" ;;
  esac
done < <(echo "$results")
finish
