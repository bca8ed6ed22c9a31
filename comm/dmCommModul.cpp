/*
 * Answers discovery datagrams from the station's programs, gathers the connection settings into
 * one snapshot and opens the database at start. A datagram enters through the handler installed in
 * the constructor; UDPServerUDPRead then either replies to its sender or broadcasts the snapshot
 * as XML. Both answers start from GetServerInformation, which reads the shared Nastaveni settings
 * and replaces "localhost" with the address from GetLocalIP. That address is cached under a mutex,
 * because several threads may ask for it. The remaining helpers turn what the platform layer
 * reports about the host into plain values.
 */
#include "comm/dmCommModul.h"

#include <Poco/Format.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/String.h>

#include <chrono>
#include <mutex>

#include "config/dmAppSetting.h"
#include "config/uFileUtils.h"
#include "config/uISTPEnvironment.h"
#include "config/uNastaveni.h"
#include "config/uText.h"
#include "db/dm_Firebird.h"
#include "platform/uPlatform.h"

TCommModul* CommModul = nullptr;

namespace {
constexpr int kAktualizaceIntervalMs = 5000;
constexpr std::chrono::seconds kLocalIPReuse{1};

// The handler looks for these anywhere in a datagram, case-sensitively. No marker contains
// another, so an information broadcast is not taken for a request.
constexpr const char* kKlientMarker = "#TAVRIX_KLIENT";
constexpr const char* kGetInfoMarker = "#TAVRIX-GET-SERVER-INFO";
constexpr const char* kInfoMarker = "#TAVRIX-SERVER-INFO:";

/// A line with its time stamp; skipped without the log writer (the library not loaded).
void Log(const std::string& text) {
  if (FileUtils != nullptr) FileUtils->ToLog(text, true);
}

std::string OrNA(const std::string& value) { return value.empty() ? "N/A" : value; }

std::string LocalIfLocalhost(const std::string& host, const std::string& local_ip) {
  return Poco::icompare(host, "localhost") == 0 ? local_ip : host;
}

// The trailing space separates attributes, so calls can be chained: name "port" and value "80"
// give port="80" and a space.
std::string Attribute(const char* name, const std::string& value) {
  return std::string(name) + "=\"" + XmlEscape(value) + "\" ";
}
}  // namespace

TServerInformation GetServerInformation() {
  // Looked up once, so all three hosts in the snapshot agree even if the address changes
  // meanwhile.
  const std::string local_ip = TCommModul::GetLocalIP();
  TServerInformation info;
  info.Server.Verze = TFileUtils::GetVersionStr(3);
  info.Server.KodVerze = TFileUtils::GetVersionInt(3);
  info.Server.Host = local_ip;
  info.Server.Port = Nastaveni.Server.Port;
  info.Server.Broadcast = Nastaveni.Server.Broadcast;
  info.Server.STK = OrNA(Nastaveni.Server.STK);
  info.Server.SME = OrNA(Nastaveni.Server.SME);
  const TDatabazeSetup& databaze = Nastaveni.Databaze;
  info.Databaze.Host = LocalIfLocalhost(databaze.Host, local_ip);
  info.Databaze.Port = databaze.Port;
  info.Databaze.Soubor = databaze.Soubor;
  info.Databaze.UserName = databaze.UserName;
  info.Databaze.Password = databaze.Password;
  const TISTPSetup istp = ISTPSettings();
  info.ISTP.Host = LocalIfLocalhost(istp.Host, local_ip);
  info.ISTP.Port = istp.Port;
  // A port without a known environment leaves SCType and Popis empty; the XML then carries an
  // empty "prostredi".
  if (const TISTPEnvironment* environment = FindISTPEnvironment(istp.Port)) {
    info.ISTP.SCType = environment->SCType;
    info.ISTP.Popis = environment->Popis;
  }
  return info;
}

std::string ServerInfoToXml(const TServerInformation& AInfo) {
  std::string xml = "<serverInfo>\n";
  xml += "  <server " + Attribute("ipAdresa", AInfo.Server.Host) +
         Attribute("port", std::to_string(AInfo.Server.Port)) +
         Attribute("verze", AInfo.Server.Verze);
  // GetServerInformation fills a missing value with "N/A", which is written like any other. Only
  // information filled in some other way can be empty here and lose the attribute.
  if (!AInfo.Server.STK.empty()) xml += Attribute("stk", AInfo.Server.STK);
  if (!AInfo.Server.SME.empty()) xml += Attribute("sme", AInfo.Server.SME);
  xml += "/>\n";
  xml += "  <databaze " + Attribute("ipAdresa", AInfo.Databaze.Host) +
         Attribute("port", std::to_string(AInfo.Databaze.Port)) +
         Attribute("soubor", AInfo.Databaze.Soubor) +
         Attribute("uzivatel", AInfo.Databaze.UserName) + Attribute("heslo", kPasswordMask) +
         "/>\n";
  xml += "  <istp " + Attribute("ipAdresa", AInfo.ISTP.Host) +
         Attribute("port", std::to_string(AInfo.ISTP.Port)) +
         Attribute("prostredi", AInfo.ISTP.SCType) + "/>\n";
  xml += "</serverInfo>\n";
  return xml;
}

// Both callbacks capture this, so the module must stay at its address while the timer or the UDP
// server can still call it.
TCommModul::TCommModul(platform::TTimerThread& timer_thread)
    : tmrAktualizace(timer_thread, kAktualizaceIntervalMs, [this] { tmrAktualizaceTimer(); }) {
  UDPServer.SetDatagramHandler(
      [this](TUDPServer& server, const std::string& data, const Poco::Net::SocketAddress& sender) {
        UDPServerUDPRead(server, data, sender);
      });
}

void TCommModul::UDPServerUDPRead(TUDPServer& AServer, const std::string& AData,
                                  const Poco::Net::SocketAddress& ASender) {
  try {
    // The datagram's bytes are its text, one character per byte; the markers are ASCII.
    if (AData.find(kKlientMarker) != std::string::npos) {
      // This marker is tested first and the branch returns, so a datagram that also asks for the
      // server information gets only this short answer.
      const TServerInformation info = GetServerInformation();
      const std::string answer = "#TAVRIX_SERVER:" + info.Server.Host + "/" +
                                 std::to_string(info.Server.Port) + "/" +
                                 std::to_string(info.ISTP.Port) + "/12";
      const std::string sender = ASender.host().toString();
      // The listener has no request of its own: its lines belong to today's server log.
      if (AppSetting != nullptr && FileUtils != nullptr) {
        FileUtils->SetLogFileName(AppSetting->GetAppLogFileName());
      }
      Log("Přihlášení klienta z IP adresy: " + sender);
      if (AServer.Listening()) AServer.SendTo(platform::Utf8ToAnsi(answer), ASender);
      Log("Zpráva [" + sender + "]: " + answer);
      return;
    }
    // Our own info broadcast comes back to us; answering it would repeat it for ever.
    if (AData.find(kInfoMarker) != std::string::npos) return;
    // The reply goes to the broadcast address, not just to the sender, so every listening host
    // receives it.
    if (AData.find(kGetInfoMarker) != std::string::npos && AServer.Listening()) {
      Broadcast(std::string(kInfoMarker) + "\n" + ServerInfoToXml(GetServerInformation()) + "##$#");
    }
  } catch (...) {
    // A failure with one datagram must not end the listener.
  }
}

std::string TCommModul::BroadcastAddress() {
  Poco::Net::IPAddress address;
  const std::string& text = Nastaveni.Server.BroadcastAddress;
  if (!Poco::Net::IPAddress::tryParse(text, address)) return {};
  // Only the dotted form: inet_aton would also take "1" or "0x7f.1".
  if (address.family() != Poco::Net::IPAddress::IPv4 || address.toString() != text) return {};
  return text;
}

bool TCommModul::Broadcast(const std::string& AText) {
  if (!UDPServer.Listening()) return false;
  const std::string address = BroadcastAddress();
  if (address.empty()) return false;
  return UDPServer.SendTo(platform::Utf8ToAnsi(AText),
                          Poco::Net::SocketAddress(address, Nastaveni.Server.Broadcast));
}

int TCommModul::OpenConfiguredDatabase() {
  const auto& databaze = Nastaveni.Databaze;
  // Directory and file name are joined with nothing between them, so Adresar must end with its own
  // separator: "C:/data/" and "x.fdb" give "C:/data/x.fdb".
  return Firebird->OpenDatabase(databaze.Host, databaze.Port, databaze.Adresar + databaze.Soubor,
                                databaze.UserName, databaze.Password);
}

void TCommModul::ConnectDatabase() {
  // FileUtils, AppSetting and Firebird are used without a null check, so all three must exist
  // before this call. The log file is chosen first so that the outcome lands in it.
  FileUtils->SetLogFileName(AppSetting->GetAppLogFileName());
  const int result = OpenConfiguredDatabase();
  if (result == 0) {
    FileUtils->ToLog("[FIREBIRD]: připojení databáze : OK", true);
    return;
  }
  FileUtils->ToLog("[FIREBIRD]: připojení databáze : !! CHYBA !!", true);
  // Only codes 33 and 34 add a line with the cause; any other non-zero code leaves just the
  // general failure line.
  if (result == 33) FileUtils->ToLog("[FIREBIRD]: Chyba - DLL knihovna není definována", true);
  if (result == 34) FileUtils->ToLog("[FIREBIRD]: Chyba - DLL knihovna nebyla nalezena", true);
}

std::string TCommModul::GetLocalIP() {
  // A configured "localAddress" stands for the look-up, which never reports loopback: a station
  // on loopback (the demo) could otherwise never pair with its terminal.
  Poco::Net::IPAddress configured;
  // The setting is read at each call and bypasses the cache, so a changed value takes effect at
  // once.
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
    // The lock is released before the look-up, so a slow one does not hold up other threads. Two
    // threads may then both look up, and the later one to finish sets the cache.
    std::lock_guard lock(cache_mutex);
    // A default time point means nothing is cached yet. An address stored at 10.0 s is reused at
    // 10.9 s and looked up again at 11.0 s; an empty result is kept just as long.
    if (cached_at != std::chrono::steady_clock::time_point() && now - cached_at < kLocalIPReuse) {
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
  // The names must match exactly, including case; everything else gives an empty string.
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
      // Poco::format checks the argument's type against the specifier, hence the cast to unsigned
      // for %X.
      info.MACAddress += Poco::format("-%02X", static_cast<unsigned>(byte));
    }
    // Bytes 00 and 1A have built "-00-1A"; dropping the first dash leaves "00-1A". An adapter
    // without a hardware address keeps an empty string.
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
