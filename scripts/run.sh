#!/usr/bin/env bash
# The main job: installs what is missing, builds (incrementally), then runs velka.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh >/dev/null
exec build/velka --help
