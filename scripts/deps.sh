#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the test peers need.
# Idempotent and non-interactive; safe to run again.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ca-certificates
  # the linker that lays velka's code out in the order of src/cmd/velka.order
  lld
  # libraries
  libcurl4-openssl-dev libssl-dev libjwt-dev nlohmann-json3-dev libyaml-cpp-dev
  libsqlite3-dev libre2-dev libfmt-dev libpugixml-dev libcairo2-dev libfreetype-dev
  uuid-dev libcpp-httplib-dev libarchive-dev
  # display widths of table cells, Unicode classes of template text
  libutf8proc-dev
  # web analysis: DNS (ldns), HTML (gumbo), host names (libidn2 with libunistring)
  libldns-dev libgumbo-dev libidn2-dev libunistring-dev
  # fonts embedded in reports
  fonts-noto-core
  # tests and test peers
  libgtest-dev libgmock-dev libbenchmark-dev
  bash bash-completion jq libxml2-utils poppler-utils nginx-light libfaketime nmap openssl
  # container engine tests: a private dockerd, a local registry, stand-in analyzer images
  # (scripts/test-engine.sh)
  docker.io docker-registry busybox-static debootstrap curl
  # vCenter simulator of the vSphere tests (tests/support/vcsim, built offline by scripts/build-vcsim.sh)
  golang-go golang-github-vmware-govmomi-dev
  # web analysis test peers: DNS server and its checker
  nsd bind9-dnsutils
  # the test workspace's endless gzip answer
  zlib1g-dev
  # zonerake (zone files with ldns) and its tests: BIND's checkers, a private network namespace
  libldns-dev bind9-utils iproute2 util-linux
  # database analysis: the client libraries of the login test (opened on first use), the
  # configuration reader, and the PostgreSQL 15 and MariaDB servers of its tests
  libpq-dev libpq5 libmariadb-dev libmariadb3 freetds-dev libsybdb5 libyaml-cpp-dev
  postgresql-15 mariadb-server
  # backup archives: Info-ZIP reads them back in tests and is the backup benchmark's peer
  zip unzip
  # benchmarks (bench/, run on demand)
  hyperfine time
  # web analysis benchmark: the fingerprinter compared against
  whatweb
)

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
