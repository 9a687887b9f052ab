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
  echo "There is no bundled example in examples/."
  exit 0
fi
if [[ ! -d $example ]]; then
  echo "No example folder $example." >&2
  exit 1
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pexa-run.XXXXXX")
cp -r "$example"/. "$scratch"/
# pexa finds its solver plug-ins (sundials.so for the steady state) on the plug-in path of the
# bridge file: the scratch copy's pexa_kuta.dat gets the build's plug-in folder as one more
# plug-in directory.
plugins=$root/build/release/plugins
if [[ -f $scratch/pexa_kuta.dat ]]; then
  if [[ $plugins =~ [[:space:]] ]]; then
    cp "$plugins"/*.so "$scratch"/  # a bridge file cannot name a folder with blanks in it
  else
    awk -v dir="$plugins" '
      { for (i = 1; i <= NF; ++i) item[++n] = $i }
      END {
        np = item[3]; nl = item[4 + np]; at = 5 + np + nl
        for (i = 1; i < at; ++i) print item[i]
        print item[at] + 1
        for (i = at + 1; i <= at + item[at]; ++i) print item[i]
        print dir
      }' "$scratch/pexa_kuta.dat" > "$scratch/pexa_kuta.dat.new"
    mv "$scratch/pexa_kuta.dat.new" "$scratch/pexa_kuta.dat"
  fi
fi
echo "Running pexa on $example in $scratch"
echo "Diagram:     $scratch/fort.7"
echo "Solutions:   $scratch/fort.8"
echo "Diagnostics: $scratch/fort.9"
echo
if ! (cd "$scratch" && "$root/$pexa"); then
  echo "pexa ended with an error; its files are in $scratch" >&2
  exit 1
fi
