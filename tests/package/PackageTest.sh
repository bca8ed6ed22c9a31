#!/usr/bin/env bash
# The Debian packages on this machine, as root: builds them, checks them with lintian and
# systemd-analyze, installs the server package with apt, runs the host as its unit does, upgrades
# to a package of a higher revision, removes and purges. Ends with "N passed, N failed".
# It installs into /opt/tavrix and /var/lib/tavrix and makes the user tavrix, so it refuses to
# run where any of them exists (a station's data is never touched) and takes them away again at
# its end. The host listens on the package's default ports, 8080 and 7777.
#   tests/package/PackageTest.sh
set -uo pipefail
cd "$(dirname "$0")/../.."

station=/var/lib/tavrix
unit_file=/lib/systemd/system/tavrix-server.service
max_exposure=2.5
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrix-package-test.XXXXXX")
host_pid=""
passed=0
failed=0

check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok     - $what"
    passed=$((passed + 1))
  else
    echo "FAILED - $what"
    failed=$((failed + 1))
  fi
}

finish() {
  echo "$passed passed, $failed failed"
  [[ $failed -eq 0 ]]
  exit
}

not() { ! "$@"; }

apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}
apt_remove() { DEBIAN_FRONTEND=noninteractive apt-get "$@" -y -qq 2>&1; }
remove_packages() { apt_remove remove tavrix-schemalift tavrix-server >/dev/null; }
owner_and_mode() { [[ $(stat -c '%U:%G %a' "$1") == "$2" ]]; }
is_system_account() {
  [[ $(id -u tavrix) -lt 1000 && $(getent passwd tavrix | cut -d: -f7) == */nologin &&
    $(id -gn tavrix) == tavrix ]]
}
enabled() { [[ -L /etc/systemd/system/multi-user.target.wants/tavrix-server.service ]]; }
revision_installed() { [[ $(dpkg-query -W -f='${Version}' tavrix-server 2>/dev/null) == *-$1 ]]; }
unit_value() { sed -n "s/^$1=//p" "$unit_file"; }
answers_refresh() { [[ $(curl -s --max-time 2 http://127.0.0.1:8080/refreSH) == OK ]]; }
runs_as_tavrix() { [[ $(ps -o user= -p "$host_pid") == tavrix ]]; }
station_sums() { (cd "$station" && md5sum SetupApp.xml Log/Server/*/*/*.log); }
station_unchanged() { [[ $(station_sums) == "$sums_before" ]]; }
server_depends_on() { dpkg-deb -f "$work/$server_deb" Depends | grep -qi "$1"; }

# The host as the unit runs it: under systemd the unit itself, otherwise its ExecStart line as its
# user, with its environment and working directory.
start_host() {
  if [[ -d /run/systemd/system ]]; then
    systemctl start tavrix-server.service
    host_pid=$(systemctl show -p MainPID --value tavrix-server.service)
  else
    local -a environment
    read -r -a environment <<<"$(unit_value Environment)"
    setpriv --reuid="$(unit_value User)" --regid="$(unit_value Group)" --init-groups \
      env -C "$(unit_value WorkingDirectory)" "${environment[@]}" $(unit_value ExecStart) &
    host_pid=$!
  fi
  for _ in $(seq 150); do
    answers_refresh && return 0
    sleep 0.2
  done
  return 1
}

# Asks the host to stop and waits (bounded); true when it ended with status 0.
stop_host() {
  [[ -n $host_pid ]] || return 0
  if [[ -d /run/systemd/system ]]; then
    systemctl stop tavrix-server.service
    host_pid=""
    return
  fi
  kill -TERM "$host_pid" 2>/dev/null
  for _ in $(seq 150); do
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.2
  done
  kill -KILL "$host_pid" 2>/dev/null
  wait "$host_pid"
  local status=$?
  host_pid=""
  return $status
}

exposure_within_limit() {
  local exposure
  exposure=$(systemd-analyze security --offline=true "$unit_file" 2>&1 |
    sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
  echo "         exposure level ${exposure:-unknown} (at most $max_exposure)"
  [[ -n $exposure ]] && awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e <= m) }'
}

verify_is_clean() {
  local output
  output=$(systemd-analyze verify "$unit_file" 2>&1)
  [[ -z $output ]] || echo "$output"
  [[ -z $output ]]
}

clean_up() {
  stop_host 2>/dev/null
  apt_remove purge tavrix-schemalift tavrix-server >/dev/null
  userdel tavrix 2>/dev/null
  groupdel tavrix 2>/dev/null
  rm -rf "$station" /opt/tavrix "$work"
}

if dpkg-query -W tavrix-server >/dev/null 2>&1 || getent passwd tavrix >/dev/null ||
  [[ -e $station || -e /opt/tavrix ]]; then
  echo "tavrix-server, the user tavrix, $station or /opt/tavrix exists already: left alone"
  failed=1
  finish
fi
trap clean_up EXIT

echo "--- build and check"
check "the packages build" scripts/build-deb.sh --no-setup --revision 1
cp dist/*.deb "$work/" || finish
server_deb=$(cd "$work" && ls tavrix-server_*-1_*.deb)
schemalift_deb=$(cd "$work" && ls tavrix-schemalift_*-1_*.deb)
check "lintian reports no error" lintian --fail-on error "$work"/*.deb
check "the server package does not depend on Qt" not server_depends_on qt
check "the server package depends on the Firebird client library" server_depends_on libfbclient2

echo "--- install"
check "apt installs the server package" apt_install "$work/$server_deb"
check "apt installs the Schemalift package" apt_install "$work/$schemalift_deb"
check "systemd-analyze verify is clean" verify_is_clean
check "systemd-analyze security rates the unit OK" exposure_within_limit
check "tavrix is a system user with a group of its own" is_system_account
check "the station folder is tavrix's, mode 0750" owner_and_mode "$station" "tavrix:tavrix 750"
check "Log/ is tavrix's" owner_and_mode "$station/Log" "tavrix:tavrix 750"
check "Temp/ is tavrix's" owner_and_mode "$station/Temp" "tavrix:tavrix 750"
check "SetupApp.xml is tavrix's, mode 0640" owner_and_mode "$station/SetupApp.xml" "tavrix:tavrix 640"
check "the programs are root's" owner_and_mode /opt/tavrix/tavrix-service "root:root 755"
check "the service is enabled" enabled

echo "--- run"
check "the host started as the unit does answers /refreSH" start_host
check "the host runs as tavrix" runs_as_tavrix
check "the host stops on SIGTERM with status 0" stop_host
check "the server log is in the station folder" station_sums
check "the host's own log is in the station folder" test -s "$station/Tavrix Service.log"
# A setting of the station's own, set as the README says, must survive the upgrade.
check "setup-keys sets a key as tavrix" runuser -u tavrix -- /opt/tavrix/setup-keys \
  "$station/SetupApp.xml" databaze/host=127.0.0.1
sums_before=$(station_sums)

echo "--- upgrade"
check "packages of a higher revision build" scripts/build-deb.sh --no-setup --revision 2
check "apt upgrades to them" apt_install ./dist/tavrix-server_*-2_*.deb \
  ./dist/tavrix-schemalift_*-2_*.deb
check "the higher revision is installed" revision_installed 2
check "SetupApp.xml and the server log are unchanged" station_unchanged
check "the service is still enabled" enabled

echo "--- remove and purge"
check "apt removes the packages" remove_packages
check "the settings stay" station_unchanged
check "the programs are gone" test ! -e /opt/tavrix/tavrix-service
purge_output=$(apt_remove purge tavrix-server)
check "apt purges the server package" not dpkg-query -W tavrix-server
echo "$purge_output" | grep "tavrix-server:"
check "the purge says what it keeps" grep -q "/var/lib/tavrix" <<<"$purge_output"
check "the station's data stay" station_unchanged
check "the user tavrix stays" getent passwd tavrix
check "the program folder is gone" test ! -e /opt/tavrix
check "the unit's enablement is gone" not enabled
finish
