#!/usr/bin/env bash
# Runs every test: builds the release and the AddressSanitizer + UndefinedBehaviorSanitizer
# configurations and runs the whole CTest suite in each, then builds the Debian packages and
# tests them installed in a fresh root (tests/package/test-packages.sh). Some integration
# tests need root (network namespaces, the service installation as root and as another user,
# the packages); run as an ordinary user they report themselves skipped.
# With presets given (scripts/test.sh debug), only those suites run.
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
if [ $# -eq 0 ]; then
  echo "== packages"
  ./tests/package/test-packages.sh
fi
