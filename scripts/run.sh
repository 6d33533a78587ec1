#!/usr/bin/env bash
# The main job: installs what the program needs (not the test peers), builds velka and zonerake
# (incrementally), then analyses the sample access logs shipped in samples/logs/ (real nginx
# output and IIS W3C logs spanning several weeks) and writes the PDF report velka-log-report.pdf
# in the current folder.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
bash "$repo/scripts/deps.sh"
bash "$repo/scripts/build.sh" --program >/dev/null
exec "$repo/build/velka" analyze logs "$repo/samples/logs/nginx" "$repo/samples/logs/iis" --output velka-log-report "$@"
