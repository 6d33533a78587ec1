#!/usr/bin/env bash
# Installs what the build and the tests need (test peers included), builds everything, and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --tests
bash scripts/build.sh
cd build
ctest --output-on-failure --timeout 600 -j2 "$@"
