#include "comm/dmCommModul.h"

#include <Poco/Format.h>
#include <Poco/Net/IPAddress.h>

#include <chrono>
#include <mutex>

#include "config/dmAppSetting.h"
#include "config/uFileUtils.h"
#include "config/uNastaveni.h"
#include "db/dm_Firebird.h"
#include "platform/uPlatform.h"

TCommModul* CommModul = nullptr;

namespace {
constexpr int kAktualizaceIntervalMs = 5000;
constexpr std::chrono::seconds kLocalIPReuse{1};
}

TCommModul::TCommModul(platform::TTimerThread& timer_thread)
    : tmrAktualizace(timer_thread, kAktualizaceIntervalMs, [this] { tmrAktualizaceTimer(); }) {}

void TCommModul::ConnectDatabase() {
  FileUtils->SetLogFileName(AppSetting->GetAppLogFileName());
  const auto& databaze = Nastaveni.Databaze;
  const int result =
      Firebird->OpenDatabase(databaze.Host, databaze.Port, databaze.Adresar + databaze.Soubor,
                             databaze.UserName, databaze.Password);
  if (result == 0) {
    FileUtils->ToLog("[FIREBIRD]: připojení databáze : OK", true);
    return;
  }
  FileUtils->ToLog("[FIREBIRD]: připojení databáze : !! CHYBA !!", true);
  if (result == 33) FileUtils->ToLog("[FIREBIRD]: Chyba - DLL knihovna není definována", true);
  if (result == 34) FileUtils->ToLog("[FIREBIRD]: Chyba - DLL knihovna nebyla nalezena", true);
}

void TCommModul::tmrAktualizaceTimer() { tmrAktualizace.SetEnabled(false); }

std::string TCommModul::GetLocalIP() {
  // A configured "localAddress" stands for the look-up, which never reports loopback: a station
  // on loopback (the demo) could otherwise never pair with its terminal.
  Poco::Net::IPAddress configured;
  if (Poco::Net::IPAddress::tryParse(Nastaveni.Server.LocalAddress, configured) &&
      configured.family() == Poco::Net::IPAddress::IPv4) {
    return configured.toString();
  }
  // The look-up costs up to a millisecond where the host name gives only loopback (interfaces
  // are listed then), and every page asks for it: its answer is reused for a second.
  static std::mutex cache_mutex;
  static std::string cached_address;
  static std::chrono::steady_clock::time_point cached_at;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(cache_mutex);
    if (cached_at != std::chrono::steady_clock::time_point() &&
        now - cached_at < kLocalIPReuse) {
      return cached_address;
    }
  }
  std::string address = platform::LocalIPv4Address();
  std::lock_guard lock(cache_mutex);
  cached_address = address;
  cached_at = now;
  return address;
}

std::string TCommModul::GetWMIValue(const std::string& AMachine, const std::string& AClass,
                                    const std::string& AProperty) {
  if (!AMachine.empty() || AClass != "Win32_OperatingSystem" || AProperty != "Caption") return {};
  return platform::OperatingSystemName();
}

std::vector<TNetworkAdapterInfo> TCommModul::GetNetworkAdapters(bool AOnlyWithAddress) {
  constexpr std::size_t kMaxDescription = 132;
  constexpr std::size_t kMaxGUID = 260;
  std::vector<TNetworkAdapterInfo> list;
  for (const platform::TAdapter& adapter : platform::NetworkAdapters()) {
    if (AOnlyWithAddress && adapter.IPAddress == "0.0.0.0") continue;
    TNetworkAdapterInfo info;
    info.Description = adapter.Description.substr(0, kMaxDescription);
    info.GUID = adapter.Name.substr(0, kMaxGUID);
    for (const unsigned char byte : adapter.MAC) {
      info.MACAddress += Poco::format("-%02X", static_cast<unsigned>(byte));
    }
    if (!info.MACAddress.empty()) info.MACAddress.erase(0, 1);
    info.IPAddress = adapter.IPAddress;
    info.SubnetMask = adapter.SubnetMask;
    info.Gateway = adapter.Gateway;
    info.DHCPEnabled = adapter.DHCPEnabled;
    info.DHCPAddress = adapter.DHCPAddress;
    list.push_back(std::move(info));
  }
  return list;
}

std::string TCommModul::TextToHtml(const std::string& AText) {
  std::string html;
  html.reserve(AText.size());
  for (const char c : AText) {
    switch (c) {
      case '<':
        html += "&lt;";
        break;
      case '>':
        html += "&gt;";
        break;
      case ' ':
        html += "&nbsp;";
        break;
      case '\n':
        html += "<br/>";
        break;
      default:
        html += c;
    }
  }
  return html;
}
