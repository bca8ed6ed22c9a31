// The communication module: UDP responder, the database connect at start, the update timer and
// small host helpers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "comm/uUDPServer.h"
#include "platform/uTimer.h"

/// One IPv4 network adapter of this computer.
struct TNetworkAdapterInfo {
  std::string Description;  // at most 132 characters
  std::string GUID;         // the adapter's name as the system reports it, at most 260 characters
  std::string MACAddress;   // "00-1A-2B-3C-4D-5E"
  std::string IPAddress;
  std::string SubnetMask;
  std::string Gateway;
  bool DHCPEnabled = false;
  std::string DHCPAddress;
};

class TCommModul {
 public:
  explicit TCommModul(platform::TTimerThread& timer_thread);
  TCommModul(const TCommModul&) = delete;
  TCommModul& operator=(const TCommModul&) = delete;

  /// Opens slot 0 with the configured connection and logs the outcome to today's server log.
  void ConnectDatabase();
  /// Handler of the update timer: disables it; no update check is started in this build.
  void tmrAktualizaceTimer();

  /// This computer's IPv4 address: the setting "localAddress" when it holds one, else looked up;
  /// empty when it cannot be found. Safe on any thread.
  static std::string GetLocalIP();
  /// One property of a system management class ("Win32_OperatingSystem", "Caption" gives the
  /// operating system's name); empty for anything unknown or on failure. AMachine empty means
  /// this computer; no other computer is asked.
  static std::string GetWMIValue(const std::string& AMachine, const std::string& AClass,
                                 const std::string& AProperty);
  /// A new list of this computer's IPv4 adapters for the caller, in the system's order; with
  /// AOnlyWithAddress the adapters whose address is "0.0.0.0" are left out.
  static std::vector<TNetworkAdapterInfo> GetNetworkAdapters(bool AOnlyWithAddress);
  /// Text for an HTML page: "<", ">", blanks and line feeds become entities and "<br/>".
  static std::string TextToHtml(const std::string& AText);

  TUDPServer UDPServer;
  platform::TTimer tmrAktualizace;
};

/// The process-wide communication module; exists from library load to unload.
extern TCommModul* CommModul;
