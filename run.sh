#!/usr/bin/env bash
# Installs what is missing, builds the Release tree and runs the continuation program on a
# bundled example (default: the first folder of examples/), or says what can be run so far.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
./scripts/install-deps
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKUTA_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"

pexa=build/release/src/continuation/pexa
if [[ ! -x $pexa ]]; then
  echo "Built the Release tree in build/release."
  echo "The pexa program is not built yet; run ./test.sh to build and run the test suites."
  exit 0
fi

example=${1:-}
if [[ -z $example ]]; then
  if [[ -d examples ]]; then
    example=$(find examples -mindepth 1 -maxdepth 1 -type d | sort | head -n 1)
  fi
fi
if [[ -z $example ]]; then
  echo "Built $pexa."
  echo "There is no bundled example yet: pexa takes its equations from a FlowSheet through the"
  echo "bridge to the modelling engine, which is not connected yet. Run ./test.sh to build and run"
  echo "the test suites, which run pexa's continuation code on analytic test problems."
  exit 0
fi
if [[ ! -d $example ]]; then
  echo "No example folder $example." >&2
  exit 1
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pexa-run.XXXXXX")
cp -r "$example"/. "$scratch"/
echo "Running pexa on $example in $scratch"
(cd "$scratch" && PATH="$root/build/release/src/continuation:$PATH" "$root/$pexa")
echo
echo "Diagram:     $scratch/fort.7"
echo "Solutions:   $scratch/fort.8"
echo "Diagnostics: $scratch/fort.9"
