#!/bin/sh
# Database-analyzer stand-in (working folder /migvisor):
#   analyze --probe --connections FILE --queries QUERIES --zip
# Checks that the connection file was copied in and has the header of its engine and that the
# query file is the image's, then logs the archive name and writes the archive: an empty zip
# whose comment is the connection file, so a test can read back what the probe was given.
# Steered by a marker anywhere in the connection file's value record (the version field):
#   standin-fail          exit 3 with "probe failed: cannot read statistics" on standard error
#   standin-no-archive    succeed without naming an archive
#   standin-two-archives  name two archives; the second holds the connection file
#   standin-sleep         say "migVisor stand-in: collecting" and sleep for two minutes (a probe to interrupt)
[ "$1" = analyze ] && [ "$2" = --probe ] && [ "$3" = --connections ] && [ "$5" = --queries ] && [ "$7" = --zip ] &&
  [ $# -eq 7 ] || { echo "unexpected arguments: $*" >&2; exit 2; }
conn=$4
queries=$6
[ -f "$queries" ] || { echo "no query file $queries" >&2; exit 2; }
[ -f "$conn" ] || { echo "no connection file $conn in $(pwd)" >&2; exit 2; }
engine=${conn#srcConfig_}
engine=${engine#dbConfig_}
engine=${engine%.txt}
[ "$queries" = "query_$engine.dat" ] || { echo "query file $queries does not match $conn" >&2; exit 2; }
common='Name:Probe:Version:Host:Port:DB/SID:User:Pass:Tags'
case $engine in
  mysql|postgresql) want=$common ;;
  sqlserver) want="$common:Windows Auth" ;;
  mongodb) want="$common:Cluster name:Authentication:SSL/TLS:CA Certificate" ;;
  oracle) want='Name:Probe:Analyze workload:Version:Host:Port:DB ID Type:DB/SID:User:Pass:Tags:Is PDB:CDB SID:CDB User:CDB Password' ;;
  *) echo "unknown connection file $conn" >&2; exit 2 ;;
esac
[ "$(head -n 1 "$conn")" = "$want" ] || { echo "bad header in $conn: $(head -n 1 "$conn")" >&2; exit 2; }
values=$(sed -n '2,$p' "$conn")
id=$(printf '%s' "$values" | head -n 1 | cut -d'|' -f1 | tr -d '"')

byte() { printf "\\$(printf '%03o' "$1")"; }
write_zip() {  # write_zip FILE COMMENT_FILE: an empty archive with the file as its comment
  n=$(wc -c < "$2")
  { printf 'PK\005\006\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000'
    byte $((n % 256)); byte $((n / 256)); cat "$2"; } > "$1"
}

echo "migVisor stand-in: probing $engine database $id"
case $values in
  *standin-fail*) echo "probe failed: cannot read statistics" >&2; exit 3 ;;
  *standin-no-archive*) echo "migVisor stand-in: nothing collected"; exit 0 ;;
  *standin-sleep*) echo "migVisor stand-in: collecting"; sleep 120 ;;
  *standin-two-archives*)
    echo "partial" > /tmp/partial
    write_zip "migVisor_scan_partial-$id.zip" /tmp/partial
    echo "Saved partial results to migVisor_scan_partial-$id.zip"
    ;;
esac
name="migVisor_scan_$engine-$id@standin.zip"
write_zip "$name" "$conn"
echo "Scan results saved to $name"
