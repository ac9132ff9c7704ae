#!/usr/bin/env bash
# Runs every test: builds the release and the AddressSanitizer + UndefinedBehaviorSanitizer
# configurations and runs the whole CTest suite in each. Some integration tests need root
# (network namespaces, the service installation as root and as another user); run as an
# ordinary user they report themselves skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(release asan-ubsan)
./scripts/build.sh "${presets[@]}"
echo "== format"
./scripts/check-format.sh
for preset in "${presets[@]}"; do
  echo "== tests: $preset"
  ctest --preset "$preset" -j "$(nproc)"
done
