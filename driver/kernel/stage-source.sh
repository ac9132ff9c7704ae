#!/bin/sh
# Gathers the module's source into one folder: stage-source.sh DEST
# (the kernel's build then runs as: make -C /lib/modules/VERSION/build M=DEST modules).
set -eu
[ $# -eq 1 ] || { echo "usage: $0 DEST" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mkdir -p "$1"
cp "$here/Kbuild" "$here"/orvane_main.c "$here"/orvane_sim.c "$here"/orvane_sim.h \
  "$here"/orvane_power.c "$here"/orvane_power.h \
  "$root"/driver/core/orvane_core.h "$root"/driver/core/orvane_ec.c \
  "$root"/driver/core/orvane_dispatch.c "$root"/driver/core/orvane_pack.h \
  "$root"/driver/core/orvane_pack.c "$root"/wire/orvane_ioctl.h "$1"/
