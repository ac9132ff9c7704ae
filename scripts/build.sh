#!/usr/bin/env bash
# Installs the project's packages, then configures and builds the given presets
# (default: release). Usage: scripts/build.sh [preset...]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(release)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
done
