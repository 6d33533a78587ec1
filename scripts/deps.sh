#!/usr/bin/env bash
# Installs the Debian packages velka needs: by default what the program needs to build and run
# (scripts/run.sh); with --tests also the test libraries and the test peers (scripts/test.sh, CI):
# container engine, SQL servers, DNS and web servers, the vCenter simulator's sources, shells,
# benchmarks' peers. Idempotent and non-interactive; safe to run again.
set -euo pipefail

program=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ca-certificates
  # the linker that lays velka's code out in the order of src/cmd/velka.order
  lld
  # libraries
  libcurl4-openssl-dev libssl-dev libjwt-dev nlohmann-json3-dev libyaml-cpp-dev
  libsqlite3-dev libre2-dev libfmt-dev libpugixml-dev libcairo2-dev libfreetype-dev
  uuid-dev libarchive-dev
  # display widths of table cells, Unicode classes of template text
  libutf8proc-dev
  # web analysis: DNS (ldns), HTML (gumbo), host names (libidn2 with libunistring)
  libldns-dev libgumbo-dev libidn2-dev libunistring-dev
  # fonts embedded in reports
  fonts-noto-core
  # database analysis: the client libraries of the login diagnosis (headers at build time,
  # opened on first use)
  libpq-dev libpq5 libmariadb-dev libmariadb3 freetds-dev libsybdb5
)

tests=(
  # test libraries, the test servers' HTTP library and gzip
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev zlib1g-dev
  # shells the completion scripts are tried in, and tools the tests read results with
  bash bash-completion zsh fish jq libxml2-utils poppler-utils openssl curl
  # real web server logs, shifted clocks, real scans
  nginx-light libfaketime nmap
  # container engine tests: a private dockerd, a local registry, analyzer images (scripts/test-engine.sh)
  docker.io docker-registry busybox-static debootstrap
  # vCenter simulator of the vSphere tests (tests/support/vcsim, built offline by scripts/build-vcsim.sh)
  golang-go golang-github-vmware-govmomi-dev
  # DNS: a real server and its checker; BIND's loader is the reference for zone data
  nsd bind9-dnsutils bind9-utils
  # a private network namespace for the no-outside-contact tests
  iproute2 util-linux
  # the PostgreSQL 15 and MariaDB servers of the database tests
  postgresql-15 mariadb-server
  # backup archives: Info-ZIP reads them back in tests and is the backup benchmark's peer
  zip unzip
  # benchmarks (bench/, run on demand) and their peers
  hyperfine time whatweb goaccess python3
)

packages=("${program[@]}")
case "${1:-}" in
  --tests) packages+=("${tests[@]}") ;;
  "") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
