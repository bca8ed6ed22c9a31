#!/usr/bin/env bash
# The demo command on a station of its own: the ports given on a second run reach SetupApp.xml
# and the station, Ctrl-C stops everything, and a taken port ends it with a clear message.
#   DemoCommandTest.sh SOURCE_DIR BIN_DIR
set -uo pipefail
source_dir=$1
bin_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrix-demo-test-XXXXXX")
station=$work/station
demo=0
holder=0
cleanup() {
  ((demo)) && kill -INT -- "-$demo" 2>/dev/null
  ((holder)) && kill "$holder" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
set -m  # each demo in a process group of its own, as in a terminal

fail() {
  echo "FAILED: $*" >&2
  for log in "$work"/demo*.log; do echo "--- $log" >&2; cat "$log" >&2; done
  exit 1
}

free_port() {  # a port that nothing on this computer uses over TCP or UDP
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 30000))
    [[ -z $(ss -Htuan "sport = :$port") ]] && { echo "$port"; return; }
  done
  fail "no free port"
}

listening() { (: <"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

key() {  # section/key of the station's SetupApp.xml
  "$bin_dir/setup-keys" "$station/SetupApp.xml" "$1"
}

# Runs the demo in the background until it prints the main page's address (at most 240 s).
start_demo() {  # log name, then VAR=value ...
  local log=$work/$1.log
  shift
  env STATION="$station" BIN_DIR="$bin_dir" "$@" "$source_dir/run-demo.sh" --no-build \
    >"$log" 2>&1 &
  demo=$!
  for _ in $(seq 2400); do
    grep -q "Main page:" "$log" && return
    kill -0 "$demo" 2>/dev/null || fail "the demo ended early"
    sleep 0.1
  done
  fail "the demo did not start within 240 s"
}

# Ctrl-C: the whole process group gets SIGINT; the command must return and free every port.
stop_demo() {  # ports the demo held
  kill -INT -- "-$demo"
  for _ in $(seq 300); do
    kill -0 "$demo" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$demo" 2>/dev/null && fail "the demo did not return after Ctrl-C"
  wait "$demo"
  demo=0
  for port in "$@"; do
    for _ in $(seq 50); do listening "$port" || break; sleep 0.1; done
    listening "$port" && fail "port $port still listens after Ctrl-C"
  done
  return 0
}

check_run() {  # log name, http port, broadcast port, terminal port
  local log=$work/$1.log
  grep -qx "Main page: http://127.0.0.1:$2/   (Ctrl-C stops the station)" "$log" ||
    fail "$1: the address printed is not that of port $2"
  [[ $(key server/port) == "$2" ]] || fail "$1: server/port is $(key server/port), not $2"
  [[ $(key server/broadcast) == "$3" ]] || fail "$1: server/broadcast is not $3"
  [[ $(key ISTP-SC/port) == "$4" ]] || fail "$1: ISTP-SC/port is not $4"
  listening "$2" || fail "$1: nothing listens on the HTTP port $2"
  listening "$4" || fail "$1: nothing listens on the terminal port $4"
  [[ -n $(ss -Hlun "sport = :$3") ]] || fail "$1: nothing listens on the UDP port $3"
}

http1=$(free_port) udp1=$(free_port) term1=$(free_port)
start_demo demo1 PORT="$http1" BROADCAST="$udp1" TERMINAL_PORT="$term1"
check_run demo1 "$http1" "$udp1" "$term1"
stop_demo "$http1" "$term1"

# The second run on the same station: the file exists now, and a comment added to it stays.
sed -i 's|<konfigurace>|<konfigurace>\r\n  <!-- kept by the demo -->|' "$station/SetupApp.xml"
http2=$(free_port) udp2=$(free_port) term2=$(free_port)
start_demo demo2 PORT="$http2" BROADCAST="$udp2" TERMINAL_PORT="$term2"
check_run demo2 "$http2" "$udp2" "$term2"
grep -q "<!-- kept by the demo -->" "$station/SetupApp.xml" || fail "the comment was lost"
listening "$http1" && fail "the first HTTP port still listens"
stop_demo "$http2" "$term2"

# A taken HTTP port: one line naming the port and its holder, no address, a non-zero status.
"$bin_dir/istp-terminal" --port "$http2" >/dev/null 2>&1 &
holder=$!
for _ in $(seq 100); do listening "$http2" && break; sleep 0.1; done
set +m
env STATION="$station" BIN_DIR="$bin_dir" PORT="$http2" "$source_dir/run-demo.sh" --no-build \
  >"$work/demo3.log" 2>&1
status=$?
((status != 0)) || fail "a taken port gave status 0"
grep -q "Main page" "$work/demo3.log" && fail "an address was printed for a station that is down"
expected="run-demo.sh: the HTTP port $http2 is taken by istp-terminal (pid $holder);"
expected+=" choose another with PORT="
grep -qxF "$expected" "$work/demo3.log" || fail "no clear message about the taken port"
echo "demo command: OK"
