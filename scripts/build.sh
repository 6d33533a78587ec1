#!/usr/bin/env bash
# Configures (once) and builds the project into build/; the binary is build/velka.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja "$@"
fi
cmake --build build
