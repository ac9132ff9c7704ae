#!/bin/sh
# Creates the system group "orvane". The driver daemon gives its device socket to this group
# with mode 0660, so that its members (and root) may reach the EC and nobody else may.
# Idempotent; run as root by the installer.
set -eu
if getent group orvane >/dev/null 2>&1; then
    exit 0
fi
if command -v groupadd >/dev/null 2>&1; then
    groupadd --system orvane
else
    addgroup --system orvane
fi
