/*
 * Sends a periodic keep-alive POST from a short-lived worker thread and records how it ended. A
 * timer tick disables the timer, builds a TAppInfoThread with its target and header fields and
 * starts it; the worker's AfterSend callback stores the result and re-arms the timer, which closes
 * the loop. The timer thread, the worker and callers of Stop or LastBeat share the current beat,
 * its flags and the last record under mutex_. After construction or Stop, ticks start nothing
 * until Resume.
 */
#include "update/uAppInfo.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/String.h>

#include "config/uCommon.h"
#include "tavrix_deploy.h"

TAppInfo* AppInfo = nullptr;

namespace {
constexpr int kDefaultIntervalMs = 300 * 1000;
constexpr int kBeatTimeoutSeconds = 20;
}  // namespace

TAppInfoThread::TAppInfoThread() : WebURL(tavrix::deploy::kSupervisionHost) {}

// Destroying a std::thread that is still joinable ends the process, hence the Join; aborting first
// keeps the wait short.
TAppInfoThread::~TAppInfoThread() {
  Abort();
  Join();
}

void TAppInfoThread::AddHeader(const std::string& AHeader, const std::string& AValue) {
  headers_.push_back({Poco::toLower(AHeader), AValue});
}

// With "a" added as 1 and then as 2, this gives 1, whereas Send transmits 2.
std::string TAppInfoThread::GetHeader(const std::string& AHeader) const {
  for (const TCustomHeader& header : headers_) {
    if (Poco::icompare(header.Header, AHeader) == 0) return header.Value;
  }
  return {};
}

void TAppInfoThread::ClearHeaders() { headers_.clear(); }

void TAppInfoThread::Start() {
  thread_ = std::thread([this] { Execute(); });
}

void TAppInfoThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void TAppInfoThread::Execute() {
  // A lost beat has no effect beyond itself.
  try {
    // Any HTTP status counts as an outcome, so a 500 is recorded as "HTTP 500", not as an
    // exception's message.
    outcome_ = "HTTP " + std::to_string(Send());
  } catch (const Poco::Exception& error) {
    outcome_ = error.displayText();
  } catch (const std::exception& error) {
    outcome_ = error.what();
  } catch (...) {
    outcome_ = "neznámá chyba";
  }
  // An exception leaving the thread's function would terminate the process, so one from the
  // callback is dropped.
  try {
    if (AfterSend) AfterSend(*this);
  } catch (...) {
  }
}

int TAppInfoThread::Send() {
  const Poco::URI uri(Protocol + "://" + WebURL + "/" + PageName);
  update::TTimeouts timeouts;
  timeouts.connect = std::chrono::milliseconds(connect_timeout_ms_);
  timeouts.read = std::chrono::milliseconds(read_timeout_ms_);
  const bool https = Poco::icompare(Protocol, "https") == 0;
  update::TClientConnection connection(uri, timeouts,
                                       https ? update::ClientContext(CAFile) : nullptr, cancel_);
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, uri.getPathEtc(),
                                 Poco::Net::HTTPMessage::HTTP_1_1);
  connection.SetHost(request);
  request.setContentLength(0);
  // A later field of the same name replaces the earlier one, as a client's field list does.
  for (const TCustomHeader& header : headers_) request.set(header.Header, header.Value);
  connection.Session().sendRequest(request);
  // The answer is not read, only waited for, so the next beat follows this one's end.
  Poco::Net::HTTPResponse response;
  connection.Session().receiveResponse(response);
  return static_cast<int>(response.getStatus());
}

TAppInfoTarget BuiltInAppInfoTarget() {
  TAppInfoTarget target;
  target.WebURL = tavrix::deploy::kSupervisionHost;
  target.IPAddress = tavrix::deploy::kHeartbeatIPAddress;
  return target;
}

TAppInfo::TAppInfo(platform::TTimerThread& timer_thread, TAppInfoTarget target)
    : target_(std::move(target)),
      tmrAppInfo(timer_thread, kDefaultIntervalMs, [this] { tmrAppInfoTimer(); }) {}

TAppInfo::~TAppInfo() { Stop(); }

void TAppInfo::tmrAppInfoTimer() {
  tmrAppInfo.SetEnabled(false);
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  // One beat in flight: a start during a beat leaves it to re-arm the timer when it ends.
  if (beat_ && !beat_done_) return;
  // A finished beat has passed its last lock; its thread only returns.
  if (beat_) beat_->Join();
  beat_done_ = false;
  beat_ = std::make_unique<TAppInfoThread>();
  TAppInfoThread& beat = *beat_;
  beat.SSLPath = Nastaveni.Slozka.SSLPath;
  beat.SetConnectTimeout(kBeatTimeoutSeconds);
  beat.SetReadTimeout(kBeatTimeoutSeconds);
  beat.Protocol = target_.Protocol;
  beat.WebURL = target_.WebURL;
  beat.PageName = target_.PageName;
  beat.CAFile = update::StationCAFile();
  // One reading serves both fields, so the date and the time cannot fall on different sides of
  // midnight.
  const Poco::LocalDateTime now;
  beat.AddHeader("VelmontCmd", "keepAlive");
  beat.AddHeader("IPAddress", target_.IPAddress);
  beat.AddHeader("AppName", "Tavrix Server");
  beat.AddHeader("AppVersion", "2.6.0");
  beat.AddHeader("LastDate", Poco::DateTimeFormatter::format(now, "%Y-%m-%d"));
  beat.AddHeader("LastTime", Poco::DateTimeFormatter::format(now, "%H:%M:%S"));
  beat.AfterSend = [this](TAppInfoThread& sent) { AfterSendRestartTimer(sent.Outcome()); };
  // mutex_ is still held here, so even a beat that ends at once waits in AfterSendRestartTimer
  // until the lock is released.
  beat.Start();
}

void TAppInfo::AfterSendRestartTimer(const std::string& AOutcome) {
  TBeatRecord beat{Now(), AOutcome};
  std::lock_guard lock(mutex_);
  last_beat_ = std::move(beat);
  beat_done_ = true;
  if (!stopped_) tmrAppInfo.SetEnabled(true);
}

// Only clears the flag: the timer is not enabled here, so a beat needs a tick or a direct call of
// tmrAppInfoTimer.
void TAppInfo::Resume() {
  std::lock_guard lock(mutex_);
  stopped_ = false;
}

void TAppInfo::Stop() {
  std::unique_ptr<TAppInfoThread> beat;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Taken out under the lock but joined outside it: the beat's callback needs mutex_, so joining
    // while holding it could deadlock.
    beat = std::move(beat_);
  }
  // Must follow the flag: a beat that ended earlier may have re-armed the timer, while one ending
  // later sees stopped_ and leaves it off.
  tmrAppInfo.SetEnabled(false);
  if (beat) {
    beat->Abort();
    beat->Join();
  }
}

std::optional<TBeatRecord> TAppInfo::LastBeat() const {
  std::lock_guard lock(mutex_);
  return last_beat_;
}
