// The substitute ISTP-SC terminal: a real HTTP server on 127.0.0.1 that answers every call of
// the station client, scripted per inspection code, for the tests and the demo station.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "istp/uISTP.h"

namespace Poco {
class ThreadPool;
namespace Net {
class HTTPServer;
}
}  // namespace Poco

/// The calls that the terminal answers.
enum class TTerminalCall {
  InspectionStart,    // POST "/api/inspection/start"
  MeasurementInfo,    // POST "/api/inspection/measurement/info"
  InspectionClose,    // POST "/api/inspection/close"
  Photo,              // POST "/api/inspection/photo"
  DeletePhoto,        // DELETE "/api/inspection/photo"
  Measurement,        // POST "/api/inspection/measurement"
  DeviceRegistration  // POST "/api/device/registration"
};

/// How the terminal answers one call.
struct TTerminalAnswer {
  /// Waited before answering; at most kMaxDelay. Stop cuts it short and drops the connection
  /// without an answer.
  std::chrono::milliseconds Delay{0};
  /// A status other than 200 comes with a short plain-text body.
  int Status = 200;
  /// Sent as it is instead of the JSON answer (for a body that is not JSON, or of another shape).
  std::optional<std::string> Body;
  /// "result.isSuccess" and "result.outputs". The call's information ("inspectionInfo",
  /// "smeInspectionInfo", "registration") is added only on success.
  bool IsSuccess = true;
  std::vector<ROutput> Outputs;
  /// Dotted member paths left out of the JSON answer, e.g. "inspectionInfo.photos".
  std::vector<std::string> Omit;
};

/// A refusal with the outputs "NumericCode" ACode and "UserMessage" AMessage.
TTerminalAnswer Refusal(const std::string& ACode, const std::string& AMessage);

/// What the terminal answers for one inspection code. The Result members of the records are not
/// used: the outcome of each call is in Answers.
struct TTerminalScript {
  /// "inspectionInfo" of the start answer.
  RStartResponse Inspection;
  /// "smeInspectionInfo" of the measurement information; an empty CisloProtokolu is answered
  /// with the inspection code of the request.
  RMeasurementInfoResponse Measurement;
  /// "registration" of the device registration answer.
  RRegistrationResponse Registration;
  /// Calls not listed here succeed without outputs.
  std::map<TTerminalCall, TTerminalAnswer> Answers;
};

/// Plausible Czech data for every call: a car with inspection photos and measurement
/// information. The demo station's script.
TTerminalScript DemoScript();

/// One request as the terminal received it.
struct TTerminalRequest {
  std::string Method;
  std::string Path;                                          // with the query, as sent
  std::vector<std::pair<std::string, std::string>> Headers;  // as received, same names together
  std::string Body;                                          // bytes as received

  /// The value of the first header `name` (any letter case); empty when absent.
  std::string Header(const std::string& name) const;
};

/// The terminal. Scripts and recorded requests may be used from any thread while it runs.
class TSubstituteTerminal {
 public:
  /// The longest delay an answer waits.
  static constexpr std::chrono::seconds kMaxDelay{120};

  TSubstituteTerminal();
  /// Stops the terminal.
  ~TSubstituteTerminal();
  TSubstituteTerminal(const TSubstituteTerminal&) = delete;
  TSubstituteTerminal& operator=(const TSubstituteTerminal&) = delete;

  /// Listens on 127.0.0.1:port (0: a free port; see Port()). Throws Poco::Exception when the
  /// port cannot be taken.
  void Start(std::uint16_t port);
  /// Stops listening, cuts waiting delays short, drops open connections and waits for every
  /// worker. Does nothing when not running.
  void Stop();
  std::uint16_t Port() const { return port_; }
  /// "http://127.0.0.1:" + Port().
  std::string Address() const;

  /// The script for requests whose "inspectionCode" is AInspectionCode (as received).
  void SetScript(const std::string& AInspectionCode, TTerminalScript AScript);
  /// The script for every other request, the device registration included. At first every call
  /// succeeds with empty information.
  void SetDefaultScript(TTerminalScript AScript);

  /// When not empty, every photo that the terminal accepts is filed as ISTP-SC files it:
  /// ARoot (native) + "/Photo/" + year + "/" + month + "/" + station + "/" + code + "/" + a
  /// 36-character identifier + photo type + ".jpg". Codes that are not plain are not filed.
  void SetPhotoRoot(const std::string& ARoot);

  /// Whether received requests are kept (on at first; the demo program keeps none).
  void SetRecording(bool ARecording);
  /// The requests received so far, oldest first.
  std::vector<TTerminalRequest> Requests() const;
  void ClearRequests();

 private:
  friend class TTerminalRequestHandler;

  TTerminalScript ScriptFor(const std::string& inspection_code) const;
  void Record(const TTerminalRequest& request);
  /// Files the photo of an accepted photo request below the photo root, if there is one.
  void FilePhoto(const std::string& body) const;
  /// Waits `delay` (at most kMaxDelay) or until Stop; false when stopped.
  bool Wait(std::chrono::milliseconds delay);

  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  bool recording_ = true;
  std::string photo_root_;
  std::map<std::string, TTerminalScript> scripts_;
  TTerminalScript default_script_;
  std::vector<TTerminalRequest> requests_;

  std::unique_ptr<Poco::ThreadPool> pool_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
  std::uint16_t port_ = 0;
};
