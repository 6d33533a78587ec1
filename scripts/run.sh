#!/usr/bin/env bash
# The main job: builds if needed, then runs velka.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/velka ] || { bash scripts/deps.sh && bash scripts/build.sh; }
exec build/velka --help
