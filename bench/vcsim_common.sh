# Shared by bench/vsphere.sh and scripts/link-order.sh: the vCenter simulator (tests/support/vcsim,
# built offline) on loopback, over TLS with a fresh 2048-bit certificate. Sourced, not run.
# Expects ROOT and WORK to be set and bench/workspace_common.sh sourced first: the exit trap set
# here stops the simulators, then runs its cleanup.

VCSIM=$ROOT/build/tests/vcsim/vcsim
command -v openssl >/dev/null || { echo "openssl is needed" >&2; exit 1; }
bash "$ROOT/scripts/build-vcsim.sh" "$VCSIM"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$WORK/vcsim-key.pem" -out "$WORK/vcsim-cert.pem" 2>/dev/null

VCSIM_PIDS=()
stop_vcsims() {
  local pid
  for pid in "${VCSIM_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap 'stop_vcsims; cleanup' EXIT

# start_vcsim NAME VMS USER PASSWORD: a simulator holding VMS machines (in two resource pools),
# which the program's vSphere settings (VSPHERE_*) then name; VCSIM_URL is its host:port. A
# large inventory takes the simulator a while to build.
start_vcsim() {
  local name=$1 vms=$2 user=$3 password=$4
  "$VCSIM" -vm $((vms / 2)) -cert "$WORK/vcsim-cert.pem" -key "$WORK/vcsim-key.pem" -username "$user" \
    -password "$password" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  VCSIM_PIDS+=($!)
  for _ in $(seq 1200); do
    [ -s "$WORK/$name.out" ] && break
    sleep 0.25
  done
  VCSIM_URL=$(head -1 "$WORK/$name.out" | sed -n 's|^URL https://[^@]*@\([^/]*\)/sdk$|\1|p')
  [ -n "$VCSIM_URL" ] || { echo "simulator did not start" >&2; cat "$WORK/$name.err" >&2; exit 1; }
  export VSPHERE_SERVER=$VCSIM_URL VSPHERE_USERNAME=$user VSPHERE_PASSWORD=$password VSPHERE_TLS=true \
    VSPHERE_INSECURE=true
}
