#!/usr/bin/env bash
# The Debian packages as a panel PC image build would use them: builds them, runs lintian,
# checks each package's file list, the systemd units, desktop entries and manual pages, then
# installs them into a fresh Debian root made here (mmdebstrap, the machine's own suite and
# sources) and runs the installed programs there against the installed daemon on the
# simulated EC, from the installed paths alone (in-root-checks.sh); last, removal and purge.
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

# A fresh root of this machine's Debian release with systemd, as on a panel PC image, and the
# packages installed by apt, which brings in the dependencies they declare.
root=$(mktemp -d "${TMPDIR:-/tmp}/orvane-root-XXXXXX")
trap 'rm -rf "$root"' EXIT
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -s "$f" ] && sources+=("$f")
done
includes=()
for deb in "$debs"/*.deb; do includes+=("--include=$deb"); done
if mmdebstrap --variant=apt --include=systemd "${includes[@]}" \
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

# The installed programs inside the root, in namespaces of their own so that nothing they
# start outlives the check.
cp "$here/in-root-checks.sh" "$root/tmp/in-root-checks.sh"
results=$(unshare --mount --pid --fork --kill-child -- /bin/sh -c '
  mount -t proc proc "$1/proc" && mount --bind /dev "$1/dev" && mount -t tmpfs tmpfs "$1/run" &&
    chroot "$1" /bin/sh /tmp/in-root-checks.sh' sh "$root" 2>&1)
echo "$results" | grep -v '^ok \|^not ok '
while read -r line; do
  case "$line" in
    "ok "*) ok "${line#ok }" ;;
    "not ok "*) rest=${line#not ok }; not_ok "${rest%%:*}" "${rest#*: }" ;;
  esac
done < <(echo "$results")
finish
