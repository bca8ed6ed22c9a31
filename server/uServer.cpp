#include "server/uServer.h"

#include <Poco/File.h>

#include <memory>
#include <utility>

#include "comm/dmCommModul.h"
#include "config/dmAppSetting.h"
#include "config/uCommon.h"
#include "config/uFileUtils.h"
#include "config/uNastaveni.h"
#include "db/dm_Firebird.h"
#include "platform/uPlatform.h"
#include "platform/uTimer.h"
#include "tavrix_deploy.h"
#include "update/uAppInfo.h"
#include "update/uNovaVerze.h"
#include "web/WebServer.h"
#include "web/uPhotoStore.h"

namespace server {
namespace {

/// Everything the library owns between load and unload. The timer thread stands for the host's
/// message loop and outlives every module that has timers.
struct TModules {
  std::unique_ptr<platform::TTimerThread> timer_thread;
  std::unique_ptr<TCommModul> comm_modul;
  std::unique_ptr<TFirebird> firebird;
  std::unique_ptr<TFileUtils> file_utils;
  std::unique_ptr<TAppSetting> app_setting;
  std::unique_ptr<TNovaVerze> nova_verze;
  std::unique_ptr<TAppInfo> app_info;
  std::unique_ptr<THTTPServerBridge> http_server;
};

TModules modules;

/// Creates a module and makes it reachable through its global.
template <class T, class... Args>
void Create(std::unique_ptr<T>& owner, T*& global, Args&&... args) {
  owner = std::make_unique<T>(std::forward<Args>(args)...);
  global = owner.get();
}

/// Frees a module; its global no longer reaches it.
template <class T>
void Free(std::unique_ptr<T>& owner, T*& global) {
  global = nullptr;
  owner.reset();
}

constexpr std::size_t kBannerVersionWidth = 11;
constexpr std::size_t kBannerContactWidth = 16;

void Log(const std::string& text) { FileUtils->ToLog(text, true); }

void LogLines(std::initializer_list<const char*> lines) {
  for (const char* line : lines) Log(line);
}

std::string StatusText(bool ok) { return ok ? "OK" : "!! CHYBA !!"; }

/// The banner's contact line: the build's web address, padded to the frame of the banner.
std::string ContactLine() {
  std::string web = tavrix::deploy::kContactWeb;
  if (web.size() < kBannerContactWidth) web.resize(kBannerContactWidth, ' ');
  return "==   Kontakt: " + web + "==";
}

void WriteBanner() {
  std::string version = TFileUtils::GetVersionStr(4);
  if (version.size() < kBannerVersionWidth) version.resize(kBannerVersionWidth, ' ');
  LogLines({"================================", "==   Start systémové služby   ==",
            "==     Tavrix Server     =="});
  Log("==   verze DLL: " + version + "   ==");
  LogLines({"==   Výrobce: Velmont         ==", "==   Podpora: servis Velmont  =="});
  Log(ContactLine());
  LogLines({"================================"});
}

void WriteMissingConfigurationNotice() {
  LogLines(
      {"", "==========================================",
       "== Konfigurační soubor NEBYL NALEZEN !! ==", "=========================================="});
}

void SaveSettingsInNewFormat() {
  Log("Uložení konfigurace v novém formátu");
  try {
    AppSetting->SaveSettings("ALL");
  } catch (const std::exception& error) {
    Log(std::string("Konfiguraci nelze uložit: ") + error.what());
  }
}

void WriteSettingsSummary() {
  const TNastaveni& n = Nastaveni;
  const auto number = [](auto value) { return std::to_string(value); };
  LogLines({"", "Načtení konfiguračního souboru", "==============================", "",
            "Systémová služba Server [SERVER]", "--------------------------------"});
  Log(" - port serveru pro komunikaci : " + number(n.Server.Port));
  Log(" - port meziaplikačních zpráv  : " + number(n.Server.Broadcast));
  LogLines({"", "Databáze Firebird [FIREBIRD]", "----------------------------"});
  Log(" - soubor klienta pro připojení: " + n.Databaze.FBClient);
  Log(" - prodleva před připojením DB : " + number(n.Databaze.Interval) + " sec.");
  Log(" - počítač s umístěním databáze: " + n.Databaze.Host);
  Log(" - port pro komunikaci s DB    : " + number(n.Databaze.Port));
  Log(" - přihlašovací jméno do DB    : " + n.Databaze.UserName);
  Log(" - používaná znaková sada      : " + n.Databaze.Charset);
  Log(" - komunikační protokol        : " + n.Databaze.Protocol);
  Log(" - adresář umístění databáze   : " + n.Databaze.Adresar);
  Log(" - název databázového souboru  : " + n.Databaze.Soubor);
  LogLines({"", "ISTP-StationClient [ISTP-SC]", "----------------------------"});
  Log(" - adresa hostitele terminálu  : " + n.ISTP.Host);
  Log(" - port pro komunikaci s ISTP  : " + number(n.ISTP.Port));
  Log(" - typ terminálu ISTP-SC       : " + n.ISTP.SCType);
  LogLines({"", "Aktualizace aplikací [UPGRADE]", "------------------------------"});
  Log(" - prodleva před aktualizací   : " + number(n.Aktualizace.Interval) + " sec.");
}

void StartHeartbeat() {
  AppInfo->Resume();
  AppInfo->tmrAppInfo.SetInterval(Nastaveni.Dohled.Interval * 1000);
  AppInfo->tmrAppInfo.SetEnabled(true);
  AppInfo->tmrAppInfoTimer();
}

void StartHTTPServer() {
  LogLines({"", "========================================", "== Spuštění služby Tavrix Server ==",
            "========================================"});
  if (modules.http_server->Listening()) {
    modules.http_server->Stop();
    Log("[SERVER]  : zastavení služby   : OK");
  }
  if (!modules.http_server->Listening()) {
    // No request runs yet: whatever photo file TmpPath holds, a killed server left.
    RemoveLeftoverTempPhotos();
    modules.http_server->Start(Nastaveni.Server.Port);
    Nastaveni.Server.Spusteno = Now();
  }
}

void StartUDPResponder() {
  CommModul->UDPServer.Stop();
  CommModul->UDPServer.Start("0.0.0.0", Nastaveni.Server.Broadcast);
  Log("[SERVER]  : zprávy Broadcast   : " + StatusText(CommModul->UDPServer.Listening()));
  if (TCommModul::BroadcastAddress().empty()) {
    Log("[SERVER]  : adresa Broadcast   : !! CHYBA !! \"" + Nastaveni.Server.BroadcastAddress +
        "\" není adresa IPv4, zprávy Broadcast se neodesílají");
  }
}

void ConnectDatabaseWhenServiceRuns() {
  // The configured protocol decides which engine the check looks for: "firebirdd..." is the
  // embedded one, which a station without a Firebird server runs on.
  Firebird->SetProtocol(Nastaveni.Databaze.Protocol);
  Nastaveni.Databaze.SvcStatus = Firebird->IsServiceRunning();
  Log("[FIREBIRD]: spuštění služby    : " + StatusText(Nastaveni.Databaze.SvcStatus));
  if (Nastaveni.Databaze.SvcStatus) {
    Firebird->SetFBLibrary(Nastaveni.Databaze.FBClient);
    CommModul->ConnectDatabase();
  }
  // Until someone restarted the service, the tablets would get the closed database's answers.
  if (!Firebird->IsDatabaseOpen()) CommModul->StartDatabaseRetry();
}

bool RunStart() {
  // A retry of an earlier start reads the settings that this start reads anew.
  CommModul->StopDatabaseRetry();
  FileUtils->SetLogFileName(AppSetting->GetAppLogFileName());
  if (Poco::File(platform::NativePath(FileUtils->LogFileName())).exists()) {
    FileUtils->ToLog("", true);
    FileUtils->ToLog("", true);
  }
  WriteBanner();
  const int result = AppSetting->LoadSettings();
  if (result == 1) {
    WriteMissingConfigurationNotice();
    return false;
  }
  if (result == 2) SaveSettingsInNewFormat();
  WriteSettingsSummary();
  StartHeartbeat();
  StartHTTPServer();
  if (modules.http_server->Listening()) {
    Log("[SERVER]  : spuštění služby    : OK");
    StartUDPResponder();
  } else {
    Log("[SERVER]  : spuštění služby    : !! CHYBA !!");
  }
  ConnectDatabaseWhenServiceRuns();
  CommModul->ResumeUpdateCheck();
  CommModul->tmrAktualizace.SetEnabled(true);
  Log("[UPGRADE] : hlídač aktualizací : OK");
  return modules.http_server->Listening();
}

bool RunStop() {
  FileUtils->SetLogFileName(AppSetting->GetAppLogFileName());
  LogLines({"", "=========================================", "== Zastavení služby Tavrix Server ==",
            "========================================="});
  CommModul->UDPServer.Stop();
  Log("[SERVER]  : vypnutí Broadcast  : " + StatusText(!CommModul->UDPServer.Listening()));
  modules.http_server->Stop();
  Log("[SERVER]  : vypnutí služby     : " + StatusText(!modules.http_server->Listening()));
  // No retry may open the database again once it is closed.
  CommModul->StopDatabaseRetry();
  if (Firebird->IsDatabaseOpen()) Firebird->CloseDatabase(0);
  Log("[FIREBIRD]: odpojení databáze  : " + StatusText(!Firebird->IsDatabaseOpen()));
  // Also ends a check in progress, so nothing plans another after the stop.
  CommModul->StopUpdateCheck();
  Log("[UPGRADE] : vypnutí aktualizací: OK");
  // Also ends a beat in flight, so none follows the stop.
  AppInfo->Stop();
  return !modules.http_server->Listening();
}

/// Runs an export's work so that nothing it raises reaches the host.
bool Guarded(bool (*work)(), const char* what) {
  try {
    return work();
  } catch (const std::exception& error) {
    FileUtils->ToLog(std::string("[SERVER]  : ") + what + " : !! CHYBA !! " + error.what(), true);
  } catch (...) {
    FileUtils->ToLog(std::string("[SERVER]  : ") + what + " : !! CHYBA !!", true);
  }
  return false;
}

}  // namespace

void LoadModules(const std::string& app_path) {
  Nastaveni.Slozka = StationFolders(app_path);
  modules.timer_thread = std::make_unique<platform::TTimerThread>();
  Create(modules.comm_modul, CommModul, *modules.timer_thread);
  Create(modules.firebird, Firebird);
  // The request handlers' slot: tablets do not queue behind one another's statements.
  Firebird->SetPoolOptions({.bound = kRequestPoolBound});
  Create(modules.file_utils, FileUtils, app_path + "Self.Log");
  Create(modules.app_setting, AppSetting);
  Create(modules.nova_verze, NovaVerze, app_path, platform::ProcessFirstArgument() == "novaVerze");
  Create(modules.app_info, AppInfo, *modules.timer_thread);
  modules.http_server = std::make_unique<THTTPServerBridge>(WebModuleService());
}

void UnloadModules() {
  if (!modules.http_server) return;
  if (modules.http_server->Listening()) StopWebServer();
  // The timers and the database retry (of a start that failed) stop before the modules they
  // call are freed.
  CommModul->StopDatabaseRetry();
  CommModul->StopUpdateCheck();
  AppInfo->Stop();
  modules.http_server.reset();
  Free(modules.firebird, Firebird);
  Free(modules.comm_modul, CommModul);
  Free(modules.file_utils, FileUtils);
  Free(modules.app_setting, AppSetting);
  Free(modules.nova_verze, NovaVerze);
  Free(modules.app_info, AppInfo);
  modules.timer_thread.reset();
}

bool StartWebServer() { return Guarded(RunStart, "spuštění serveru"); }

bool StopWebServer() { return Guarded(RunStop, "zastavení serveru"); }

bool HTTPServerListening() { return modules.http_server && modules.http_server->Listening(); }

}  // namespace server
