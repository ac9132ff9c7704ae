#!/usr/bin/env bash
# Builds the receive-path fuzzer with clang (libFuzzer, AddressSanitizer, UBSan) and runs it.
#   build-and-run.sh OUTPUT_DIR [libFuzzer options...]   e.g. -max_total_time=60
# Without options it runs a short smoke pass of 20000 inputs from the seed corpus.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
out="${1:?output folder}"
shift
mkdir -p "$out/corpus"
cxx="${CXX_FUZZ:-clang++}"

"$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" \
  "$here/status_receive_fuzzer.cpp" \
  "$root/manager/remote/status_datagram.cpp" \
  "$root/manager/remote/peer_table.cpp" \
  "$root/manager/remote/status_receiver.cpp" \
  "$root/manager/remote/tick_source.cpp" \
  -o "$out/status_receive_fuzzer"

# Seeds: a valid datagram (the worked example) from two senders, and a short one.
example='\x54\x65\x73\x6C\x00\x00\x00\x16\x01\x19\xFF\xFF\x00\x78\x01\x00\xFF\xFF\xFF\xFF\xFF\x00\x00\x1F\x00\x2D\xFF\xFF\x03\x00\x87\x40'
printf "\x01$example" > "$out/corpus/valid-sender1"
printf "\x52$example" > "$out/corpus/valid-sender2-later"
printf '\x00\x54\x65\x73\x6C' > "$out/corpus/short"

if [ $# -eq 0 ]; then
  set -- -runs=20000
fi
"$out/status_receive_fuzzer" "$@" "$out/corpus"
