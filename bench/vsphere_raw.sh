#!/usr/bin/env bash
# The raw client of bench/vsphere.sh: the SOAP round trips of `velka get vsphere` (MODE get: all
# properties of every VM) or `velka sync vsphere` (MODE sync: the properties the conversion
# reads) made with curl (one process per call), the answers kept as files in OUTDIR. Settings from
# VSPHERE_SERVER, VSPHERE_USERNAME and VSPHERE_PASSWORD (TLS, certificate not checked).
# Usage: vsphere_raw.sh MODE OUTDIR
set -euo pipefail
MODE=$1
OUT=$2
rm -rf "$OUT"
mkdir -p "$OUT"
URL=https://$VSPHERE_SERVER/sdk
ENV_OPEN='<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body>'
ENV_CLOSE='</soapenv:Body></soapenv:Envelope>'
# Each call: its body on standard input, the answer in a file of its own; prints the file.
call() {
  local file
  file=$(mktemp "$OUT/XXXXXXXX.xml")
  { printf %s "$ENV_OPEN"; cat; printf %s "$ENV_CLOSE"; } |
    curl -sS -k --fail-with-body -b "$OUT/cookies" -c "$OUT/cookies" -H 'Content-Type: text/xml; charset=utf-8' \
      -H 'SOAPAction: "urn:vim25/6.5"' --data-binary @- -o "$file" "$URL"
  echo "$file"
}
text_of() { sed -n "s|.*<$2[^>]*>\([^<]*\)</$2>.*|\1|p" "$1" | head -1; }

call <<<'<RetrieveServiceContent xmlns="urn:vim25"><_this type="ServiceInstance">ServiceInstance</_this></RetrieveServiceContent>' >/dev/null
call <<<"<Login xmlns=\"urn:vim25\"><_this type=\"SessionManager\">SessionManager</_this><userName>$VSPHERE_USERNAME</userName><password>$VSPHERE_PASSWORD</password></Login>" >/dev/null

vm_paths='<all>true</all>'
if [ "$MODE" = sync ]; then
  vm_paths=''
  for p in summary.config.name summary.config.instanceUuid summary.config.numCpu summary.config.memorySizeMB \
    summary.quickStats.guestMemoryUsage summary.storage summary.runtime.host guest.hostName guest.guestFullName \
    guest.net config.extraConfig; do
    vm_paths+="<pathSet>$p</pathSet>"
  done
fi

retrieve() {  # kind, property selection
  call <<<'<RetrievePropertiesEx xmlns="urn:vim25"><_this type="PropertyCollector">propertyCollector</_this><specSet><propSet><type>SessionManager</type><pathSet>currentSession</pathSet></propSet><objectSet><obj type="SessionManager">SessionManager</obj></objectSet></specSet><options/></RetrievePropertiesEx>' >/dev/null
  local view
  view=$(text_of "$(call <<<"<CreateContainerView xmlns=\"urn:vim25\"><_this type=\"ViewManager\">ViewManager</_this><container type=\"Folder\">group-d1</container><type>$1</type><recursive>true</recursive></CreateContainerView>")" returnval)
  local page token
  page=$(call <<<"<RetrievePropertiesEx xmlns=\"urn:vim25\"><_this type=\"PropertyCollector\">propertyCollector</_this><specSet><propSet><type>$1</type>$2</propSet><objectSet><obj type=\"ContainerView\">$view</obj><skip>true</skip><selectSet xsi:type=\"TraversalSpec\"><name>traverseEntities</name><type>ContainerView</type><path>view</path><skip>false</skip></selectSet></objectSet></specSet><options><maxObjects>100</maxObjects></options></RetrievePropertiesEx>")
  token=$(text_of "$page" token)
  while [ -n "$token" ]; do
    page=$(call <<<"<ContinueRetrievePropertiesEx xmlns=\"urn:vim25\"><_this type=\"PropertyCollector\">propertyCollector</_this><token>$token</token></ContinueRetrievePropertiesEx>")
    token=$(text_of "$page" token)
  done
  call <<<"<DestroyView xmlns=\"urn:vim25\"><_this type=\"ContainerView\">$view</_this></DestroyView>" >/dev/null
}

retrieve VirtualMachine "$vm_paths"
retrieve HostSystem '<pathSet>summary.hardware.cpuModel</pathSet>'
call <<<'<Logout xmlns="urn:vim25"><_this type="SessionManager">SessionManager</_this></Logout>' >/dev/null
