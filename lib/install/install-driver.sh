#!/usr/bin/env bash
# Installs the EC driver daemon on this machine, as root:
#   - the group "orvane", whose members may open the device socket;
#   - the driver file in the system's Drivers folder ($ORVANE_SYSTEM_DIR/Drivers/orvane.sys);
#   - the service entry ORVANE in the service database ($ORVANE_SERVICE_DB), so that the EC
#     library can start the driver on demand;
#   - with --systemd, the unit orvane.service, enabled and started, so the device is up at boot.
#
# Usage: install-driver.sh [--driver FILE] [--backend sim|raw] [--systemd] [--no-group]
#   --driver FILE   the daemon binary to install (default: ./orvane.sys, else the orvane.sys
#                   installed beside this script)
#   --backend B     the EC backend recorded for the service (default: raw, the real ports)
#   --systemd       also install and start the systemd unit
#   --no-group      leave the system's groups alone (the group orvane exists already)
# The folders follow ORVANE_SYSTEM_DIR, ORVANE_SERVICE_DB and ORVANE_DEVICE like the library.
set -euo pipefail

here=$(dirname "$0")
driver=./orvane.sys
[ -f "$driver" ] || [ ! -f "$here/orvane.sys" ] || driver=$here/orvane.sys
backend=raw
use_systemd=no
make_group=yes
while [ $# -gt 0 ]; do
  case "$1" in
    --driver) driver=$2; shift 2 ;;
    --backend) backend=$2; shift 2 ;;
    --systemd) use_systemd=yes; shift ;;
    --no-group) make_group=no; shift ;;
    *) echo "install-driver: unknown option $1" >&2; exit 2 ;;
  esac
done
case "$backend" in sim|raw) ;; *) echo "install-driver: backend must be sim or raw" >&2; exit 2 ;; esac
[ -s "$driver" ] || { echo "install-driver: driver file $driver not found or empty" >&2; exit 1; }

system_dir=${ORVANE_SYSTEM_DIR:-/var/lib/orvane/System32}
service_db=${ORVANE_SERVICE_DB:-/var/lib/orvane/services}
device=${ORVANE_DEVICE:-/run/orvane/ORVANE}
unit_dir=${ORVANE_SYSTEMD_UNIT_DIR:-/etc/systemd/system}

if [ "$make_group" = yes ] && ! getent group orvane >/dev/null; then
  groupadd --system orvane
fi

install -d -m 0755 "$system_dir/Drivers" "$service_db"
install -m 0755 "$driver" "$system_dir/Drivers/orvane.sys.new"
mv -f "$system_dir/Drivers/orvane.sys.new" "$system_dir/Drivers/orvane.sys"

entry="$service_db/ORVANE.service"
if [ ! -e "$entry" ]; then
  cat >"$entry.new" <<ENTRY
# Service entry of the built-in service manager
Name=ORVANE
DisplayName=ORVANE
Type=1
StartType=3
ErrorControl=1
BinaryPath=System32\\Drivers\\orvane.sys
Backend=$backend
ENTRY
  chmod 0644 "$entry.new"
  mv -f "$entry.new" "$entry"
fi

if [ "$use_systemd" = yes ]; then
  # The unit beside this script in the source tree, else the one installed with it.
  unit=""
  for candidate in "$here/orvane.service.in" "$here/../lib/systemd/system/orvane.service" \
    /lib/systemd/system/orvane.service /usr/lib/systemd/system/orvane.service; do
    [ -f "$candidate" ] && { unit=$candidate; break; }
  done
  [ -n "$unit" ] || { echo "install-driver: the unit orvane.service was not found" >&2; exit 1; }
  sed -E -e "s|^ExecStart=[^ ]+|ExecStart=$system_dir/Drivers/orvane.sys|" \
      -e "s|ORVANE_BACKEND=raw|ORVANE_BACKEND=$backend|" \
      -e "s|ORVANE_DEVICE=/run/orvane/ORVANE|ORVANE_DEVICE=$device|" \
      "$unit" >"$unit_dir/orvane.service"
  systemctl daemon-reload
  systemctl enable --now orvane.service
fi
echo "install-driver: ORVANE installed in $system_dir (service database $service_db)"
