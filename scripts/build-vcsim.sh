#!/usr/bin/env bash
# Builds the vCenter simulator of the tests and benchmarks (tests/support/vcsim) offline, from
# Debian's Go toolchain and govmomi sources (golang-go, golang-github-vmware-govmomi-dev).
# Usage: build-vcsim.sh OUTPUT   (skips the build when OUTPUT is newer than the sources)
set -euo pipefail
out=$(realpath -m "${1:?usage: build-vcsim.sh OUTPUT}")
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/support/vcsim" && pwd)
mkdir -p "$(dirname "$out")"
if [[ -x $out && $out -nt $src/main.go ]]; then exit 0; fi
export GO111MODULE=off GOPATH=/usr/share/gocode
export GOCACHE=${GOCACHE:-$(cd "$(dirname "$out")" && pwd)/go-cache}
cd "$src"
go build -o "$out.tmp" .
mv "$out.tmp" "$out"
