// The heartbeat module: at a fixed interval it tells the supervision centre that the server is
// alive, with one POST whose information travels in request header fields.
#pragma once

#include <Poco/DateTime.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/uNastaveni.h"
#include "platform/uTimer.h"
#include "update/uHTTPSClient.h"

/// One request header field of a beat.
struct TCustomHeader {
  std::string Header;
  std::string Value;
};

/// Sends one beat on a thread of its own. Configure it, then Start once; the owner must call
/// Join (after Abort, if it cannot wait) before destroying it.
class TAppInfoThread {
 public:
  TAppInfoThread();
  ~TAppInfoThread();
  TAppInfoThread(const TAppInfoThread&) = delete;
  TAppInfoThread& operator=(const TAppInfoThread&) = delete;

  /// Appends a field; the name is kept in lower case, the value unchanged. Names may repeat.
  void AddHeader(const std::string& AHeader, const std::string& AValue);
  /// The value of the first field named AHeader, ignoring case; empty when there is none.
  std::string GetHeader(const std::string& AHeader) const;
  void ClearHeaders();

  /// Time-outs in whole seconds.
  void SetConnectTimeout(int seconds) { connect_timeout_ms_ = seconds * 1000; }
  int ConnectTimeout() const { return connect_timeout_ms_ / 1000; }
  void SetReadTimeout(int seconds) { read_timeout_ms_ = seconds * 1000; }
  int ReadTimeout() const { return read_timeout_ms_ / 1000; }

  /// Runs Execute on the beat's own thread.
  void Start();
  /// Cuts a beat in flight short; safe on any thread.
  void Abort() { cancel_.Cancel(); }
  void Join();

  /// Endpoint: Protocol + "://" + WebURL + "/" + PageName.
  std::string Protocol = "https";
  std::string WebURL;
  std::string PageName = "index.php";
  /// Folder of the OpenSSL libraries of the original; the system's OpenSSL serves here.
  std::string SSLPath;
  /// Kept as configured; the connection always offers TLS 1.2 or newer.
  TSSLMethod SSLVersion = TSSLMethod::TLS1_2;
  TSSLMode SSLMode = TSSLMode::Unassigned;
  /// PEM file of an extra trusted CA; empty for the system's store only.
  std::string CAFile;
  /// Called once on the beat's thread when the request has ended, whatever its outcome.
  std::function<void(TAppInfoThread&)> AfterSend;
  /// How the request ended ("HTTP " and the status, or the failure's message); set before
  /// AfterSend runs.
  const std::string& Outcome() const { return outcome_; }

 private:
  void Execute();
  /// Sends the beat; gives the answer's status.
  int Send();

  std::vector<TCustomHeader> headers_;
  int connect_timeout_ms_ = 0;
  int read_timeout_ms_ = 0;
  update::TCancel cancel_;
  std::thread thread_;
  std::string outcome_;
};

/// The end of a beat, for the station's state page.
struct TBeatRecord {
  Poco::DateTime Time;  // local
  std::string Result;   // as TAppInfoThread::Outcome
};

/// Where the beats go: fixed for a build, handed in by the module's creator.
struct TAppInfoTarget {
  std::string Protocol = "https";
  std::string WebURL;  // host, optionally ":port"
  std::string PageName = "index.php";
  std::string IPAddress;  // value of the fixed IPAddress field
};

/// The build's own target (its supervision host and fixed address).
TAppInfoTarget BuiltInAppInfoTarget();

/// The heartbeat module. The timer ticks on the library's timer thread; each tick starts one
/// beat and the beat's end re-arms the timer, so at most one beat is in flight. Stop ends it all.
class TAppInfo {
 private:
  // Declared before the timer, so they outlive a tick that is still running when it goes.
  const TAppInfoTarget target_;
  mutable std::mutex mutex_;
  bool stopped_ = true;
  bool beat_done_ = false;
  std::unique_ptr<TAppInfoThread> beat_;
  std::optional<TBeatRecord> last_beat_;

 public:
  TAppInfo(platform::TTimerThread& timer_thread, TAppInfoTarget target = BuiltInAppInfoTarget());
  ~TAppInfo();
  TAppInfo(const TAppInfo&) = delete;
  TAppInfo& operator=(const TAppInfo&) = delete;

  /// One heartbeat: disables the timer and starts a beat that re-enables it when it ends.
  void tmrAppInfoTimer();
  /// Lets ticks start beats again (the server's start).
  void Resume();
  /// Disables the timer, cuts a beat in flight short and waits for its thread; afterwards
  /// nothing re-enables the timer until Resume.
  void Stop();
  /// The latest beat that ended; empty before the first. Safe on any thread.
  std::optional<TBeatRecord> LastBeat() const;

  platform::TTimer tmrAppInfo;

 private:
  void AfterSendRestartTimer(const std::string& AOutcome);
};

/// The process-wide heartbeat module; exists from library load to unload.
extern TAppInfo* AppInfo;
