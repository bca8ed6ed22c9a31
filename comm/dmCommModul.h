// The communication module: UDP responder, the database connect at start, the update timer and
// small host helpers.
#pragma once

#include <memory>
#include <string>

#include "comm/uUDPServer.h"
#include "platform/uTimer.h"

class TCommModul {
 public:
  explicit TCommModul(platform::TTimerThread& timer_thread);
  TCommModul(const TCommModul&) = delete;
  TCommModul& operator=(const TCommModul&) = delete;

  /// Opens slot 0 with the configured connection and logs the outcome to today's server log.
  void ConnectDatabase();
  /// Handler of the update timer: disables it; no update check is started in this build.
  void tmrAktualizaceTimer();

  /// This computer's IPv4 address; empty when it cannot be found. Safe on any thread.
  static std::string GetLocalIP();
  /// Text for an HTML page: "<", ">", blanks and line feeds become entities and "<br/>".
  static std::string TextToHtml(const std::string& AText);

  TUDPServer UDPServer;
  platform::TTimer tmrAktualizace;
};

/// The process-wide communication module; exists from library load to unload.
extern TCommModul* CommModul;
