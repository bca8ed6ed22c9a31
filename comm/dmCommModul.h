// The communication module: UDP responder, the database connect at start and its retry, the
// update timer and small host helpers.
#pragma once

#include <Poco/DateTime.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comm/uCISExchange.h"
#include "comm/uUDPServer.h"
#include "platform/uTimer.h"
#include "update/uNovaVerze.h"

class TFBQuery;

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

/// A snapshot of the server's, the database's and ISTP-SC's connection settings, as the station's
/// programs and the administrator see them.
struct TServerInformation {
  struct TServer {
    std::string Verze;  // three numbers, "2.6.0"
    int KodVerze = 0;
    std::string Host;
    std::uint16_t Port = 0;
    std::uint16_t Broadcast = 0;
    std::string STK;  // "N/A" when not configured
    std::string SME;  // "N/A" when not configured
  };
  struct TDatabaze {
    std::string Host;
    int Port = 0;
    std::string Soubor;
    std::string UserName;
    std::string Password;  // in the clear: mask it before it leaves the server
  };
  struct TISTP {
    std::string Host;
    int Port = 0;
    std::string SCType;  // "PROD", "SKOLENI", "TEST" or empty for any other port
    std::string Popis;
  };
  TServer Server;
  TDatabaze Databaze;
  TISTP ISTP;
};

/// What the database password shows as wherever the information leaves the server: whoever asks
/// gets the document, and the broadcast reaches every host.
inline constexpr const char* kPasswordMask = "********";

/// The current settings as a TServerInformation; "localhost" hosts become this computer's
/// address. Safe on any thread while the server runs.
TServerInformation GetServerInformation();

/// The XML document of the information, UTF-8, one element per line, each line ended by a line
/// feed. Attribute values are escaped; the database password is written as "********".
std::string ServerInfoToXml(const TServerInformation& AInfo);

/// The end of an update check, for the station's state page.
struct TUpdateCheckRecord {
  Poco::DateTime Time;  // local
  std::string Result;   // the result's name and its Czech description
};

class TCommModul {
 private:
  // Declared before the timers, so they outlive a tick that is still running when they go.
  mutable std::mutex cis_mutex_;
  std::shared_ptr<TCISExchange> cis_exchange_ = std::make_shared<TNoCISExchange>();
  mutable std::mutex update_mutex_;
  bool update_stopped_ = true;
  bool update_reported_ = false;
  std::optional<TUpdateCheckRecord> last_update_check_;
  /// The update check in progress or last run; empty until a check starts.
  std::unique_ptr<TNewVersionThread> NovaVerzeThread;
  // The database retry: held by an attempt, so a stop waits for the attempt in progress.
  std::mutex retry_mutex_;
  std::condition_variable retry_wake_;
  bool retry_stopped_ = true;
  std::thread retry_thread_;

 public:
  explicit TCommModul(platform::TTimerThread& timer_thread);
  ~TCommModul();
  TCommModul(const TCommModul&) = delete;
  TCommModul& operator=(const TCommModul&) = delete;

  /// Opens slot 0 with the configured connection and logs the outcome to today's server log.
  void ConnectDatabase();
  /// For a start that could not open the database (its Firebird server may come up after this
  /// service, or be down for a while): logs that retries follow, then tries the open of
  /// ConnectDatabase again every Databaze.Interval seconds (at least one) on a thread of its own
  /// until it succeeds, and logs that success; failed attempts are not logged. Replaces a retry
  /// already running.
  void StartDatabaseRetry();
  /// Ends the retries and waits for an attempt in progress: nothing opens the database after
  /// it returns. Does nothing when no retry runs.
  void StopDatabaseRetry();
  /// Handler of the UDP endpoint's datagrams (listener thread): answers discovery requests and
  /// broadcasts the server information on request. Received text is never logged. Never throws.
  void UDPServerUDPRead(TUDPServer& AServer, const std::string& AData,
                        const Poco::Net::SocketAddress& ASender);

  /// Sends AText (UTF-8, sent in the station's code page) to the station's broadcast address on
  /// the broadcast port. False when the UDP server is not active, the configured broadcast
  /// address is no IPv4 address, or the send fails. Safe on any thread.
  bool Broadcast(const std::string& AText);
  /// The configured broadcast address when it is an IPv4 address, else empty.
  static std::string BroadcastAddress();

  /// Handler of the update timer: disables it; in a build made with the update check it starts
  /// one check whose result handler plans the next.
  void tmrAktualizaceTimer();
  /// Logs a check's result; plans the next check in 45 minutes unless a release is ready.
  /// Runs on the check's thread.
  void NovaVerzeVysledek(int AResult);
  /// Lets the update timer start checks again (the server's start); the first tick after it
  /// comes 5 seconds after the timer is enabled.
  void ResumeUpdateCheck();
  /// Disables the update timer, cuts a check in progress short and waits for it; nothing plans
  /// another check until ResumeUpdateCheck.
  void StopUpdateCheck();
  /// Test seam: the tick runs the check's set-up (true) or not (false), whatever the build says.
  static void SetUpdateCheckForTests(bool enabled);
  /// Whether ticks start checks: the build's choice, or the test seam's.
  static bool UpdateCheckEnabled();
  /// The latest check that ended; empty before the first. Safe on any thread.
  std::optional<TUpdateCheckRecord> LastUpdateCheck() const;

  // Export for CIS. Everything runs on slot 0 of the database module.
  /// Whether a finished inspection waits for transfer; false for any IndexDB but 1 and on error.
  bool DataProOdeslani(int IndexDB);
  /// Whether CIS answers (5 s); false on any failure.
  bool ServerCISDostupny(int IndexDB);
  /// Turns every waiting inspection into its export document, saves it as Temp/temp.xml, hands
  /// it to CIS and marks it transferred when CIS answers with a job number. A failed hand-over
  /// leaves the inspection waiting; a statement failure ends the run with EFBError.
  void OdeslaniDat_STK();
  /// Whether a photo of the type (one of the exported types) is recorded and stored.
  bool FotoDostupne(int IndexDB, const std::string& TypFoto, const std::string& Protokol);
  /// The stored photo in Base64 (76-character lines joined by CR LF); empty for IndexDB other
  /// than 0.
  std::string NactiFoto(int IndexDB, const std::string& TypFoto, const std::string& Protokol);
  /// Status check of transferred data; does nothing.
  void StavOdeslanychDat_STK();
  /// E-mail after a transfer; does nothing.
  void OdesliMailPoOdeslaniDoCIS(int IndexDB, int AInspectionID);
  /// The availability check of "/cisDostupny" (2 s); false on any failure.
  bool IsCISAvailable();
  /// Replaces the exchange with CIS (tests); null restores this build's exchange.
  void SetCISExchange(std::shared_ptr<TCISExchange> AExchange);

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

  TUDPServer UDPServer;
  platform::TTimer tmrAktualizace;

 private:
  /// Opens slot 0 with the configured connection; OpenDatabase's result code.
  static int OpenConfiguredDatabase();
  void RetryDatabase(std::chrono::seconds interval);
  std::shared_ptr<TCISExchange> CISExchange() const;
  std::string ExportDocument(const TFBQuery& AQuery, const std::vector<std::string>& APhotoTypes);
};

/// The process-wide communication module; exists from library load to unload.
extern TCommModul* CommModul;
