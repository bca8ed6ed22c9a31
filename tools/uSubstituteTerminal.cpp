// The substitute ISTP-SC terminal's HTTP server.
#include "tools/uSubstituteTerminal.h"

#include <Poco/Base64Decoder.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/String.h>
#include <Poco/ThreadPool.h>
#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <sstream>

#include "platform/uPlatform.h"
#include "tools/uTerminalAnswers.h"

namespace {

using Poco::Net::HTTPResponse;
using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

// Photos arrive as Base64 bodies of a few megabytes.
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;
// Serves as the thread limit of both the server and its pool. A scripted delay holds its worker
// for the whole wait, so 16 delayed calls at once keep further connections queued.
constexpr int kWorkerThreads = 16;
const Poco::Timespan kConnectionTimeout(10, 0);
// A dispatcher worker that begins to wait just after Stop woke the others sleeps this long, and
// Stop waits for it.
const Poco::Timespan kDispatcherIdleTime(1, 0);

struct TCallRoute {
  TTerminalCall Call;
  const TISTPCall& Route;
};

const TCallRoute kCallRoutes[] = {
    {TTerminalCall::InspectionStart, kISTPInspectionStart},
    {TTerminalCall::MeasurementInfo, kISTPMeasurementInfo},
    {TTerminalCall::InspectionClose, kISTPInspectionClose},
    {TTerminalCall::Photo, kISTPPhoto},
    {TTerminalCall::DeletePhoto, kISTPDeletePhoto},
    {TTerminalCall::Measurement, kISTPMeasurement},
    {TTerminalCall::DeviceRegistration, kISTPRegistration},
};

const TCallRoute* FindRoute(const std::string& method, const std::string& path) {
  for (const TCallRoute& route : kCallRoutes) {
    // Photo and DeletePhoto share one path and differ only in the method, so both must match. The
    // URI is compared whole: "/api/inspection/photo?x=1" finds no route and ends as 404.
    if (method == route.Route.Method && path == route.Route.Path) return &route;
  }
  return nullptr;
}

/// The whole body, or nothing when it is larger than kMaxBodyBytes.
std::optional<std::string> ReadBody(HTTPServerRequest& request) {
  std::string body;
  // With neither header nothing marks where the body ends, and reading could wait until the client
  // closes, so such a request counts as having an empty body.
  if (!request.getChunkedTransferEncoding() && !request.hasContentLength()) return body;
  std::istream& in = request.stream();
  char buffer[64 * 1024];
  // The last block is usually short: read then fails but gcount still tells what came. A body of
  // 100000 bytes arrives as 65536, then 34464 with a failed read, then 0, which ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    body.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Checked after each block, so memory stays within the limit plus one buffer. A body of
    // exactly kMaxBodyBytes still passes.
    if (body.size() > kMaxBodyBytes) return std::nullopt;
  }
  return body;
}

/// The "inspectionCode" of a body in the ANSI code page; nothing when the body is not a JSON
/// object. Requests without a code (the registration) give an empty code.
std::optional<std::string> InspectionCode(const std::string& body) {
  try {
    const Poco::Dynamic::Var json = Poco::JSON::Parser().parse(platform::AnsiToUtf8(body));
    if (json.type() != typeid(Poco::JSON::Object::Ptr)) return std::nullopt;
    const Poco::Dynamic::Var code = json.extract<Poco::JSON::Object::Ptr>()->get("inspectionCode");
    // A missing member gives an empty Var, and a number is not a string either; both become the
    // empty code, which gets the default script unless one was set for "".
    return code.isString() ? code.extract<std::string>() : "";
  } catch (const Poco::Exception&) {
    return std::nullopt;
  }
}

void SendText(HTTPServerResponse& response, int status, const std::string& text) {
  response.setStatusAndReason(static_cast<HTTPResponse::HTTPStatus>(status));
  response.setContentType("text/plain; charset=utf-8");
  response.sendBuffer(text.data(), text.size());
}

}  // namespace

/// Answers one request from the terminal's script for its inspection code.
class TTerminalRequestHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit TTerminalRequestHandler(TSubstituteTerminal& terminal) : terminal_(terminal) {}

  void handleRequest(HTTPServerRequest& request, HTTPServerResponse& response) override {
    const std::optional<std::string> body = ReadBody(request);
    if (!body) return SendText(response, HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE, "Too large");
    // Recorded before routing and parsing, so Requests() also shows calls that end as 404 or 400.
    // A body over the limit was refused above and is not recorded.
    terminal_.Record(Recorded(request, *body));
    const TCallRoute* route = FindRoute(request.getMethod(), request.getURI());
    if (!route) return SendText(response, HTTPResponse::HTTP_NOT_FOUND, "Not Found");
    const std::optional<std::string> code = InspectionCode(*body);
    if (!code) return SendText(response, HTTPResponse::HTTP_BAD_REQUEST, "Body is not JSON");
    // This is a copy, so a test that changes the script while this request waits out its delay
    // affects only later requests.
    const TTerminalScript script = terminal_.ScriptFor(*code);
    const auto scripted = script.Answers.find(route->Call);
    const TTerminalAnswer answer =
        scripted != script.Answers.end() ? scripted->second : TTerminalAnswer{};
    // A stopped terminal answers nothing; the connection closes.
    if (!terminal_.Wait(answer.Delay)) return;
    // The status wins over everything else in the answer: with 503 the client gets the text
    // "Service Unavailable", Body is ignored and no photo is filed.
    if (answer.Status != HTTPResponse::HTTP_OK) {
      const auto status = static_cast<HTTPResponse::HTTPStatus>(answer.Status);
      return SendText(response, answer.Status, HTTPResponse::getReasonForStatus(status));
    }
    const std::string text =
        answer.Body ? *answer.Body : TerminalAnswerJson(route->Call, script, answer, *code);
    // Filed before the answer goes out, so a client that has the answer can already look for the
    // file. IsSuccess decides this even when Body replaces the JSON.
    if (route->Call == TTerminalCall::Photo && answer.IsSuccess) terminal_.FilePhoto(*body);
    response.setContentType("application/json; charset=utf-8");
    response.sendBuffer(text.data(), text.size());
  }

 private:
  static TTerminalRequest Recorded(const HTTPServerRequest& request, const std::string& body) {
    TTerminalRequest recorded{request.getMethod(), request.getURI(), {}, body};
    for (const auto& [name, value] : request) recorded.Headers.emplace_back(name, value);
    return recorded;
  }

  // The terminal owns the server, and its destructor joins the workers first, so the reference
  // outlives every handler.
  TSubstituteTerminal& terminal_;
};

namespace {

class TTerminalHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit TTerminalHandlerFactory(TSubstituteTerminal& terminal) : terminal_(terminal) {}

  Poco::Net::HTTPRequestHandler* createRequestHandler(const HTTPServerRequest&) override {
    // Poco takes ownership of the handler.
    return std::make_unique<TTerminalRequestHandler>(terminal_).release();
  }

 private:
  TSubstituteTerminal& terminal_;
};

}  // namespace

std::string TTerminalRequest::Header(const std::string& name) const {
  const auto found = std::find_if(Headers.begin(), Headers.end(), [&](const auto& header) {
    return Poco::icompare(header.first, name) == 0;
  });
  return found != Headers.end() ? found->second : "";
}

TSubstituteTerminal::TSubstituteTerminal() = default;

// Stopping here, before any member is destroyed, matters because workers still use the mutex, the
// scripts and the condition variable.
TSubstituteTerminal::~TSubstituteTerminal() { Stop(); }

void TSubstituteTerminal::Start(std::uint16_t port) {
  Stop();
  // Binding comes before the other setup: when the port is taken, the exception leaves the
  // terminal stopped, with no pool or server made.
  Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
  auto params = Poco::makeAuto<Poco::Net::HTTPServerParams>();
  params->setMaxThreads(kWorkerThreads);
  params->setTimeout(kConnectionTimeout);
  // Each connection carries one request, so no worker stays tied to a client that keeps its
  // connection open without asking anything.
  params->setKeepAlive(false);
  params->setThreadIdleTime(kDispatcherIdleTime);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Must be cleared before the server starts; after an earlier Stop it is still true, and Wait
    // would drop every request unanswered.
    stopping_ = false;
  }
  // A pool of its own, not Poco's shared default one, lets Stop join exactly the threads of this
  // server.
  pool_ = std::make_unique<Poco::ThreadPool>(2, kWorkerThreads);
  server_ = std::make_unique<Poco::Net::HTTPServer>(
      Poco::makeShared<TTerminalHandlerFactory>(*this), *pool_, socket, params);
  server_->start();
  // Read back from the socket because port 0 lets the system choose. The value stays after Stop.
  port_ = socket.address().port();
}

void TSubstituteTerminal::Stop() {
  if (!server_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that a worker in Wait cannot test the flag, miss the notification and
    // then sleep through its full delay.
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  server_->stopAll(true);
  // Ending the connections does not wait for the handlers to return; this does. The server goes
  // before the pool because its dispatcher runs on the pool's threads.
  pool_->joinAll();
  server_.reset();
  pool_.reset();
}

std::string TSubstituteTerminal::Address() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void TSubstituteTerminal::SetScript(const std::string& AInspectionCode, TTerminalScript AScript) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_[AInspectionCode] = std::move(AScript);
}

void TSubstituteTerminal::SetDefaultScript(TTerminalScript AScript) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_script_ = std::move(AScript);
}

void TSubstituteTerminal::SetPhotoRoot(const std::string& ARoot) {
  std::lock_guard<std::mutex> lock(mutex_);
  photo_root_ = ARoot;
}

void TSubstituteTerminal::FilePhoto(const std::string& body) const {
  std::string root;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that the mutex is not held during parsing, decoding and disk writing, which would
    // block the other requests.
    root = photo_root_;
  }
  if (root.empty()) return;
  // The code and the photo type become parts of a path, so only ASCII letters, digits and "-"
  // pass: a "/", a "." or an empty text means that the photo is not filed.
  const auto plain = [](const std::string& text) {
    return !text.empty() && text.find_first_not_of(
                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                "abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos;
  };
  try {
    const auto json =
        Poco::JSON::Parser().parse(platform::AnsiToUtf8(body)).extract<Poco::JSON::Object::Ptr>();
    const std::string code = json->getValue<std::string>("inspectionCode");
    const std::string type = json->getValue<std::string>("photoType");
    const RNactenyKod parsed = ParseCode(TParseKind::Inspection, code);
    if (!plain(code) || !plain(type) || parsed.Druh == 0) return;
    // Numbers are written without leading zeros: March 2018 gives "/Photo/2018/3/".
    const std::string folder = root + "/Photo/" + std::to_string(parsed.Rok) + "/" +
                               std::to_string(parsed.Mesic) + "/" + parsed.Stanice + "/" + code +
                               "/";
    Poco::File(folder).createDirectories();
    std::istringstream base64(json->getValue<std::string>("base64"));
    Poco::Base64Decoder decoder(base64);
    // The random identifier gives each upload its own file, so a second photo of the same type
    // does not overwrite the first.
    Poco::FileOutputStream file(
        folder + Poco::UUIDGenerator::defaultGenerator().createRandom().toString() + type + ".jpg",
        std::ios::binary | std::ios::trunc);
    file << decoder.rdbuf();
  } catch (const Poco::Exception&) {
    // A demo aid: a photo that cannot be filed is only not filed.
  }
}

void TSubstituteTerminal::SetRecording(bool ARecording) {
  std::lock_guard<std::mutex> lock(mutex_);
  recording_ = ARecording;
}

std::vector<TTerminalRequest> TSubstituteTerminal::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void TSubstituteTerminal::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

TTerminalScript TSubstituteTerminal::ScriptFor(const std::string& inspection_code) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = scripts_.find(inspection_code);
  return found != scripts_.end() ? found->second : default_script_;
}

void TSubstituteTerminal::Record(const TTerminalRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Switching recording off keeps what was already recorded; only ClearRequests empties the list.
  if (recording_) requests_.push_back(request);
}

bool TSubstituteTerminal::Wait(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The mutex is released while waiting, so other requests go on. A delay of 5 minutes is cut to
  // 120 seconds. The result is negated because wait_for gives stopping_ at the end; even a zero
  // delay notices a stop.
  return !stopping_changed_.wait_for(lock, std::min<std::chrono::milliseconds>(delay, kMaxDelay),
                                     [this] { return stopping_; });
}
