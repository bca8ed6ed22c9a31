#!/usr/bin/env bash
# Lays out what the administrative pages and the tablets' small routes of a demo station show:
# off-line protocol folders in both layouts of the desktop application and the template of the
# "/test" page. Leaves anything already there alone.
#   tools/demo-station-pages.sh STATION_FOLDER
set -euo pipefail
station=${1:?usage: demo-station-pages.sh STATION_FOLDER}
yy=$(date +%y)
mm=$(date +%m)

# C:\OFF_LINE\: one folder per protocol ("/cisloProtokoluTraktor" counts these) and the
# year\month layout ("/protokolTraktoruVolny" looks there).
offline="$station/drive_c/OFF_LINE"
mkdir -p "$offline/CZ-3201-$yy-$mm-9001" "$offline/CZ-3201-$yy-$mm-9002" \
  "$offline/20$yy/$mm/CZ-3201-$yy-$mm-9001"

template="$station/drive_c/Pomocny/web/templatemo_415_dashboard"
mkdir -p "$template"
if [[ ! -f $template/index.html ]]; then
  cat > "$template/index.html" <<'HTML'
<html><head>
<meta http-equiv="Content-Type" content="text/html; charset=utf-8">
<title>Tavrix Server</title></head>
<body bgcolor="#FFFFFF" link="#000000" vlink="#000000" alink="#000000">
<table width="100%" border="0">
  <tr>
    <td align="center" bgcolor="#1399D9">
      <font color="#FFFFFF" size="6" face="Verdana"><b>Tavrix Server</b></font>
      <p><font face="Verdana"><b>Přehled stanice<#stanice></b></font></p>
    </td>
  </tr>
</table>
<p><font face="Verdana" size="2"><#obsah>
  <a href="/">Hlavní stránka</a> &middot; <a href="/nastaveni">Nastavení</a> &middot;
  <a href="/getServerInfo">Konfigurace</a> &middot; <a href="/getAdapters">Síťové adaptéry</a>
  &middot; <a href="/registrace">Registrace do ISTP-SC</a>
</font></p>
</body></html>
HTML
fi
