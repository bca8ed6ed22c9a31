// The settings record of the server, filled from "SetupApp.xml" at every start.
#pragma once

#include <Poco/DateTime.h>

#include <cstdint>
#include <string>

/// Folders of the station, all below the station folder (platform::StationFolder). AppPath is
/// native with a trailing "/"; the others are built from it in the system's own form ("Log\").
struct TSlozkaAplikace {
  std::string AppPath;
  std::string LogPath;
  std::string TmpPath;
  std::string SSLPath;
  std::string ServerLogPath;
};

struct TDatabazeSetup {
  bool SvcStatus = false;
  std::string FBClient;
  int Interval = 0;
  std::string Host;
  int Port = 0;
  std::string UserName;
  std::string Password;
  std::string Charset;
  std::string Protocol;
  std::string Adresar;
  std::string Soubor;
};

struct TServerSetup {
  std::string Verze;
  int KodVerze = 0;
  std::string Host;
  std::uint16_t Port = 0;
  Poco::DateTime Spusteno;  // local time
  std::uint16_t Broadcast = 0;
  std::string STK;
  std::string SME;
  // Ours: where UDP broadcasts go; the build's deployment value unless "broadcastAddress" is set.
  std::string BroadcastAddress;
  // Ours: "localAddress", the address GetLocalIP reports instead of looking it up (empty: none).
  std::string LocalAddress;
};

struct TISTPSetup {
  std::string Protocol;
  std::string Host;
  int Port = 0;
  std::string SCType;
  std::string Popis;
  std::string DeviceToken;
};

struct TVerzeSetup {
  bool IgnoreISTP = false;
  bool InspectionStart = false;
  bool InspectionClose = false;
  bool SendPhoto = false;
  bool DelPhoto = false;
  bool SendMeasurement = false;
};

struct TAktualizaceSetup {
  std::string URL;
  int Povoleno = 0;
  int Interval = 0;
};

/// TLS protocol versions in the order of their names "SSL2" ... "TLS1.2".
enum class TSSLMethod { SSL2, SSL23, SSL3, TLS1, TLS1_1, TLS1_2 };
/// TLS roles in the order of their names "Unassigned", "Client", "Server", "Both".
enum class TSSLMode { Unassigned, Client, Server, Both };

struct TSSLSetup {
  TSSLMethod Method = TSSLMethod::TLS1_2;
  TSSLMode Mode = TSSLMode::Unassigned;
};

struct TDohledSetup {
  std::string Protocol;
  std::string URL;
  TSSLSetup SSL;
  std::string PageName;
  int Interval = 0;
};

struct TNastaveni {
  TSlozkaAplikace Slozka;
  TDatabazeSetup Databaze;
  TServerSetup Server;
  TISTPSetup ISTP;
  TVerzeSetup Verze;
  TAktualizaceSetup Aktualizace;
  TDohledSetup Dohled;
};

/// The station's folders below the station folder `app_path` (native, trailing "/").
TSlozkaAplikace StationFolders(const std::string& app_path);

/// The process-wide settings. Written at load (folders) and at start, before any listener runs;
/// read by every thread afterwards. While requests run, Nastaveni.ISTP is read and replaced only
/// through ISTPSettings and SetISTPSettings.
extern TNastaveni Nastaveni;

/// A consistent copy of Nastaveni.ISTP: all values from before or all from after a concurrent
/// SetISTPSettings.
TISTPSetup ISTPSettings();
/// Replaces Nastaveni.ISTP as a whole (the device registration).
void SetISTPSettings(const TISTPSetup& settings);
