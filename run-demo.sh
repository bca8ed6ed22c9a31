#!/usr/bin/env bash
# Runs a demo station: builds, lays out station/ (git-ignored) with the programs, a SetupApp.xml
# and an embedded database, migrates the database with Schemalift, starts the substitute ISTP-SC
# terminal and runs tavrix-service until Ctrl-C, which stops both.
#   PORT=8080 BROADCAST=7777 TERMINAL_PORT=44003 ./run-demo.sh [--no-build]
# The ports given are written into the station's SetupApp.xml (an existing one keeps everything
# else); those not given keep what the file holds. STATION chooses another station folder, so
# that two demos can run side by side. --no-build skips the package set-up and the build and
# takes the programs from BIN_DIR (default build/bin).
set -euo pipefail
cd "$(dirname "$0")"

port=${PORT:-8080}
broadcast=${BROADCAST:-7777}
# 44003 is the training terminal's port: photos go below C:\ISTP-SC-SKOLENI\Photo
terminal_port=${TERMINAL_PORT:-44003}
station=${STATION:-station}
bin=${BIN_DIR:-build/bin}
build=1
for arg in "$@"; do
  case $arg in
    --no-build) build=0 ;;
    *) echo "usage: [PORT=..] [BROADCAST=..] [TERMINAL_PORT=..] [STATION=..] $0 [--no-build]" >&2
       exit 2 ;;
  esac
done

# A port variable must hold a port number.
for name in PORT BROADCAST TERMINAL_PORT; do
  value=${!name:-}
  if [[ -n $value ]] && ! [[ $value =~ ^[0-9]+$ && $value -ge 1 && $value -le 65535 ]]; then
    echo "run-demo.sh: $name=$value is not a port number (1-65535)" >&2
    exit 2
  fi
done

if ((build)); then
  scripts/setup-debian.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j2 --target tavrix-service TavrixServerLib Schemalift istp-terminal \
    sample-photo setup-keys station-database
fi

mkdir -p "$station"
cp "$bin/tavrix-service" "$bin/libTavrixServerLib.so" "$bin/Schemalift" "$bin/istp-terminal" \
  "$station/"
fb_client=$(ls /usr/lib/*/libfbclient.so.2 | head -n 1)
setup=$station/SetupApp.xml
if [[ ! -f $setup ]]; then
  # Only the sections a station must give; the first start writes the file out in full.
  printf '%s\r\n' '<?xml version="1.0" encoding="utf-8"?>' '<konfigurace>' \
    '  <databaze>' "    <fbClient>$fb_client</fbClient>" '    <protokol>firebirdd-2.5</protokol>' \
    '    <dbPath>C:\Databaze\</dbPath>' \
    '    <dbName>TAVRIX.FDB</dbName>' '  </databaze>' \
    '  <ISTP-SC>' '    <host>localhost</host>' "    <port>$terminal_port</port>" '  </ISTP-SC>' \
    '  <server>' "    <broadcast>$broadcast</broadcast>" "    <port>$port</port>" \
    '    <broadcastAddress>127.255.255.255</broadcastAddress>' \
    '    <localAddress>127.0.0.1</localAddress>' '  </server>' \
    '</konfigurace>' > "$setup"
fi
# The ports given go into the file with the server's own settings writer; the demo then runs on
# what the file holds.
keys=()
[[ -z ${PORT:-} ]] || keys+=("server/port=$PORT")
[[ -z ${BROADCAST:-} ]] || keys+=("server/broadcast=$BROADCAST")
[[ -z ${TERMINAL_PORT:-} ]] || keys+=("ISTP-SC/port=$TERMINAL_PORT")
mapfile -t held < <("$bin/setup-keys" "$setup" "${keys[@]}" \
  server/port server/broadcast ISTP-SC/port)
port=${held[0]:-} broadcast=${held[1]:-} terminal_port=${held[2]:-}
if [[ -z $port || -z $broadcast || -z $terminal_port ]]; then
  echo "run-demo.sh: $setup lacks the server's port, its broadcast port or the ISTP-SC port" >&2
  exit 1
fi

# Ends the demo when a port is taken, naming what holds it where ss can tell.
require_free() {  # tcp|udp, port, what it is for, its variable
  command -v ss >/dev/null || return 0
  local flags=-Hltnp
  [[ $1 == udp ]] && flags=-Hlunp
  local line holder="another program"
  line=$(ss "$flags" "sport = :$2" 2>/dev/null | head -n 1)
  [[ -n $line ]] || return 0
  if [[ $line =~ users:\(\(\"([^\"]+)\",pid=([0-9]+) ]]; then
    holder="${BASH_REMATCH[1]} (pid ${BASH_REMATCH[2]})"
  fi
  echo "run-demo.sh: the $3 port $2 is taken by $holder; choose another with $4=" >&2
  exit 1
}
require_free tcp "$port" "HTTP" PORT
require_free udp "$broadcast" "UDP broadcast" BROADCAST
require_free tcp "$terminal_port" "ISTP-SC terminal" TERMINAL_PORT

# A photo for the README's uploads, made by the server's own JPEG code.
[[ -f $station/sample-photo.jpg ]] || "$bin/sample-photo" "$station/sample-photo.jpg"
# The digest of the default account's password that Schemalift writes; a station gets its own.
[[ -f $station/Schemalift.key ]] || echo "0123456789ABCDEF0123456789ABCDEF" > "$station/Schemalift.key"

# The station database: embedded engine, base schema and demo data, made once.
database="$station/drive_c/Databaze/TAVRIX.FDB"
if [[ ! -f $database ]]; then
  mkdir -p "$(dirname "$database")"
  if ! "$bin/station-database" --demo "$(realpath -m "$database")"; then
    rm -f "$database"
    echo "the demo database could not be created" >&2
    exit 1
  fi
fi
# Off-line protocol folders and the "/test" page's template.
tools/demo-station-pages.sh "$station"

# Before the host: the embedded engine lets one process at a time open the file.
"$station/Schemalift" --batch
# The demo's prepared off-line inspection (month + 50) belongs to the current month at every start.
offline_code="CZ-3201-$(date +%y)-$(( $(date +%-m) + 50 ))-0001"
printf '%s\n' "CONNECT '$(realpath "$database")' USER 'SYSDBA';" \
  "UPDATE Inspection SET protocolNumber='$offline_code', inspectionCode='$offline_code'," \
  "  inspectionStatus=1, technicianUser=2 WHERE id=1 AND protocolNumber<>'$offline_code';" \
  "COMMIT;" | isql-fb -q -b

# Whether something accepts connections on the port of 127.0.0.1.
listening() { (: <"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# Waits (at most 30 s) until the process listens on the port; false when it ended first.
await() {  # pid, port
  for _ in $(seq 300); do
    listening "$2" && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

pids=()
stop() {
  trap - INT TERM EXIT
  if ((${#pids[@]})); then
    kill -TERM "${pids[@]}" 2>/dev/null || true
    wait "${pids[@]}" 2>/dev/null || true
  fi
}
trap stop EXIT
trap 'stop; echo "Demo station stopped."; exit 130' INT TERM

# The terminal files accepted photos in the photo tree of its port's environment on the station's
# drive C, as ISTP-SC would.
"$station/istp-terminal" --port "$terminal_port" --station "$station" &
pids+=($!)
if ! await "$!" "$terminal_port"; then
  echo "run-demo.sh: the substitute terminal did not start on port $terminal_port" >&2
  exit 1
fi
"$station/tavrix-service" &
pids+=($!)
if ! await "$!" "$port"; then
  echo "run-demo.sh: the station did not start on port $port (see $station/Log/ and" \
    "$station/Tavrix Service.log)" >&2
  exit 1
fi

echo "Demo station in $station/ (logs in $station/Log/, host log in $station/Tavrix Service.log)"
echo "Main page: http://127.0.0.1:$port/   (Ctrl-C stops the station)"
status=0
wait "${pids[1]}" || status=$?
((status == 0)) || echo "run-demo.sh: the station ended with status $status" >&2
exit "$status"
