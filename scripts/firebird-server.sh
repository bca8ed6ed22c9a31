#!/usr/bin/env bash
# Starts or stops the Firebird server on 127.0.0.1:3050 for the client/server tests, without
# systemd: the guard runs as the firebird user and is stopped by its process id.
#   scripts/firebird-server.sh start|stop
set -euo pipefail

pid_file=/tmp/tavrix-fbguard.pid

listening() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }

case ${1:-} in
  start)
    if listening; then exit 0; fi
    runner=()
    [[ $(id -u) -eq 0 ]] && runner=(runuser -u firebird --)
    "${runner[@]}" /usr/sbin/fbguard -daemon -forever -pidfile "$pid_file"
    for _ in $(seq 50); do
      listening && exit 0
      sleep 0.2
    done
    echo "the Firebird server did not start listening on 127.0.0.1:3050" >&2
    exit 1
    ;;
  stop)
    # The pid file names the server; the guard would start it again, so the guard goes first.
    pkill -f "fbguard -daemon -forever -pidfile $pid_file" 2>/dev/null || true
    if [[ -f $pid_file ]]; then
      kill "$(cat "$pid_file")" 2>/dev/null || true
      rm -f "$pid_file"
    fi
    for _ in $(seq 50); do
      listening || exit 0
      sleep 0.2
    done
    echo "the Firebird server is still listening on 127.0.0.1:3050" >&2
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
