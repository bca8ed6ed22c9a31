#!/usr/bin/env bash
# Runs a demo station: builds, lays out station/ (git-ignored) with the programs, a SetupApp.xml
# and an embedded database, migrates the database with Schemalift, starts the substitute ISTP-SC
# terminal and runs tavrix-service in the foreground until Ctrl-C.
#   PORT=8080 BROADCAST=7777 ./run-demo.sh
set -euo pipefail
cd "$(dirname "$0")"

port=${PORT:-8080}
broadcast=${BROADCAST:-7777}
terminal_port=44003  # the training terminal's port: photos go below C:\ISTP-SC-SKOLENI\Photo
station=station

scripts/setup-debian.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target tavrix-service TavrixServerLib Schemalift istp-terminal sample-photo

mkdir -p "$station"
cp build/bin/tavrix-service build/bin/libTavrixServerLib.so build/bin/Schemalift \
  build/bin/istp-terminal "$station/"
fb_client=$(ls /usr/lib/*/libfbclient.so.2 | head -n 1)
if [[ ! -f $station/SetupApp.xml ]]; then
  # Only the sections a station must give; the first start writes the file out in full.
  printf '%s\r\n' '<?xml version="1.0" encoding="utf-8"?>' '<konfigurace>' \
    '  <databaze>' "    <fbClient>$fb_client</fbClient>" '    <protokol>firebirdd-2.5</protokol>' \
    '    <dbPath>C:\Databaze\</dbPath>' \
    '    <dbName>TAVRIX.FDB</dbName>' '  </databaze>' \
    '  <ISTP-SC>' '    <host>localhost</host>' "    <port>$terminal_port</port>" '  </ISTP-SC>' \
    '  <server>' "    <broadcast>$broadcast</broadcast>" "    <port>$port</port>" '  </server>' \
    '</konfigurace>' > "$station/SetupApp.xml"
fi
# A photo for the README's uploads, made by the server's own JPEG code.
[[ -f $station/sample-photo.jpg ]] || build/bin/sample-photo "$station/sample-photo.jpg"
# The digest of the default account's password that Schemalift writes; a station gets its own.
[[ -f $station/Schemalift.key ]] || echo "0123456789ABCDEF0123456789ABCDEF" > "$station/Schemalift.key"

# The station database: embedded engine, base schema and demo data, made once.
database="$station/drive_c/Databaze/TAVRIX.FDB"
if [[ ! -f $database ]]; then
  mkdir -p "$(dirname "$database")"
  schema=$(pwd)/db/schema
  {
    echo "SET NAMES UTF8;"
    echo "CREATE DATABASE '$(realpath -m "$database")' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1250;"
    echo "INPUT '$schema/base_v0.sql';"
    echo "INPUT '$schema/demo_data.sql';"
  } > "$station/create-database.sql"
  if ! isql-fb -q -b -i "$station/create-database.sql"; then
    rm -f "$database"
    echo "the demo database could not be created" >&2
    exit 1
  fi
  rm "$station/create-database.sql"
fi
# Before the host: the embedded engine lets one process at a time open the file.
"$station/Schemalift" --batch

"$station/istp-terminal" --port "$terminal_port" --photo-root "$station/drive_c/ISTP-SC-SKOLENI" &
terminal=$!
trap 'kill "$terminal" 2>/dev/null || true' EXIT

echo "Demo station in $station/ (logs in $station/Log/, host log in $station/Tavrix Service.log)"
echo "Main page: http://127.0.0.1:$port/   (Ctrl-C stops the station)"
"$station/tavrix-service"
