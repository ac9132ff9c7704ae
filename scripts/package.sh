#!/usr/bin/env bash
# Builds the Debian packages (orvane-driver, orvane-dkms, orvane-tools, tesl, libquenta-dev)
# with debhelper from a copy of the working tree, so the tree itself stays clean.
# Usage: scripts/package.sh [OUTPUT-FOLDER]   (default: build/packages)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
out=${1:-build/packages}
stage=build/package-stage

./scripts/install-deps.sh
rm -rf "$stage"
mkdir -p "$stage/src" "$out"
out=$(cd "$out" && pwd)
# Tracked files and new ones not ignored: what a commit of this tree would hold.
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
  [ -e "$f" ] && printf '%s\0' "$f"
done | tar -C "$source_dir" --null -T - -cf - | tar -C "$stage/src" -xf -

# Objects shared with the other builds of this machine when ccache is there (debhelper gives
# the build a home of its own, so the cache folder is named).
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir)}
  export CCACHE_DIR
fi
# All cores unless the caller set parallel= (a shared machine gives fewer).
options=${DEB_BUILD_OPTIONS:-}
case " $options " in *" parallel="*) ;; *) options="parallel=$(nproc) $options" ;; esac
export DEB_BUILD_OPTIONS="noddebs $options"
(cd "$stage/src" && dpkg-buildpackage -b -uc -us)

rm -f "$out"/*.deb
mv "$stage"/*.deb "$out"/
mv "$stage"/*.changes "$stage"/*.buildinfo "$out"/ 2>/dev/null || true
echo "package: built $(cd "$out" && ls *.deb | tr '\n' ' ')in $out"
