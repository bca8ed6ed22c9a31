/*
 * Runs a headless Chromium as a child process and steers it with DevTools commands over two pipes.
 * The constructor starts it, opens a tab and attaches a session, which later commands are sent to.
 * Call() writes one command and reads until its answer comes, putting events that arrive meanwhile
 * into events_, where WaitForEvent() looks first. Load() builds on both, and Evaluate() then asks
 * about the page that is loaded. Commands run one at a time, and failures are thrown as
 * exceptions.
 */
#include "tests/browser/ChromiumDriver.h"

#include <Poco/Base64Decoder.h>
#include <Poco/JSON/Parser.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace browsertest {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 60s;
constexpr auto kCallTimeout = 30s;

// The decoder is a stream, so the text is pumped through it into a string.
std::string Base64Decode(const std::string& text) {
  std::istringstream in(text);
  Poco::Base64Decoder decoder(in);
  std::ostringstream out;
  out << decoder.rdbuf();
  return out.str();
}

Poco::JSON::Object::Ptr Params() { return new Poco::JSON::Object; }

}  // namespace

TChromium::TChromium(const std::string& profile_folder) {
  // A browser that dies must fail the test, not end the process on a write to its pipe.
  ::signal(SIGPIPE, SIG_IGN);
  int to_browser[2];
  int from_browser[2];
  // O_CLOEXEC keeps the parent's ends out of the browser. If it held a copy of the write end, it
  // would not see its input end when the test closes the pipe.
  if (::pipe2(to_browser, O_CLOEXEC) != 0 || ::pipe2(from_browser, O_CLOEXEC) != 0) {
    throw std::runtime_error("no pipe for the browser");
  }
  const std::vector<std::string> arguments{
      "chromium",
      "--headless",
      "--no-sandbox",  // the tests run as root
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-default-apps",
      "--disable-extensions",
      "--disable-sync",
      "--no-first-run",
      "--no-default-browser-check",
      "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
      "--user-data-dir=" + profile_folder,
      "--remote-debugging-pipe",
      "--window-size=1024,768",
      "about:blank"};
  pid_ = ::fork();
  if (pid_ == 0) {
    // The DevTools pipe: the browser reads commands on 3 and writes answers on 4.
    ::dup2(to_browser[0], 3);
    ::dup2(from_browser[1], 4);
    // Keeps the browser's own messages out of the test's output.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    // The pointers lead into the strings of `arguments`, which must stay unchanged until execvp().
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(to_browser[0]);
  ::close(from_browser[1]);
  // The browser's ends are closed above, so a read here reports the end of the pipe once the
  // browser is gone.
  to_browser_ = to_browser[1];
  from_browser_ = from_browser[0];
  if (pid_ < 0) throw std::runtime_error("the browser cannot be started");

  // These two calls go to the browser itself, as there is no session yet. With "flatten" the
  // session's messages travel directly on the same pipe, marked by their sessionId.
  Poco::JSON::Object::Ptr create = Params();
  create->set("url", "about:blank");
  const std::string target =
      Call("Target.createTarget", create, false)->getValue<std::string>("targetId");
  Poco::JSON::Object::Ptr attach = Params();
  attach->set("targetId", target);
  attach->set("flatten", true);
  session_ = Call("Target.attachToTarget", attach, false)->getValue<std::string>("sessionId");
  // Switches on the page's events; without it Load() would wait in vain for the load event.
  Call("Page.enable", Params());
  SetViewport(1024, 768);
}

// A scale factor of 1 makes a screenshot pixel equal a CSS pixel, so width 1024 gives a picture
// 1024 pixels wide.
void TChromium::SetViewport(int width, int height) {
  Poco::JSON::Object::Ptr metrics = Params();
  metrics->set("width", width);
  metrics->set("height", height);
  metrics->set("deviceScaleFactor", 1);
  metrics->set("mobile", false);
  Call("Emulation.setDeviceMetricsOverride", metrics);
}

// Asks the browser to close, gives it ten seconds and then kills it. Waiting for the process in
// either case leaves no zombie behind.
TChromium::~TChromium() {
  // An exception must not leave a destructor.
  try {
    if (to_browser_ >= 0) Call("Browser.close", Params(), false);
  } catch (const std::exception&) {
    // Killed below.
  }
  if (to_browser_ >= 0) ::close(to_browser_);
  if (from_browser_ >= 0) ::close(from_browser_);
  if (pid_ <= 0) return;
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    // With WNOHANG the call returns 0 at once while the browser is still running.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

Poco::JSON::Object::Ptr TChromium::Call(const std::string& method, Poco::JSON::Object::Ptr params,
                                        bool in_session) {
  const int id = next_id_++;
  Poco::JSON::Object message;
  message.set("id", id);
  message.set("method", method);
  message.set("params", params);
  if (in_session) message.set("sessionId", session_);
  std::ostringstream text;
  message.stringify(text);
  std::string bytes = text.str();
  // A zero byte ends each message on the pipe.
  bytes.push_back('\0');
  // write() may take just a part of a long message, so the rest is sent in further rounds.
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t result = ::write(to_browser_, bytes.data() + written, bytes.size() - written);
    if (result <= 0) throw std::runtime_error("the browser does not take " + method);
    written += static_cast<std::size_t>(result);
  }
  // The first call waits for the browser to start.
  const auto deadline = Clock::now() + (id == 1 ? kStartTimeout : kCallTimeout);
  while (true) {
    Poco::JSON::Object::Ptr answer = Receive(deadline);
    // A message without an id is an event, kept for WaitForEvent().
    if (!answer->has("id")) {
      events_.push_back(answer);
      continue;
    }
    // The answer to an earlier command, for example one that had timed out, is dropped.
    if (answer->getValue<int>("id") != id) continue;
    if (answer->has("error")) {
      std::ostringstream error;
      answer->getObject("error")->stringify(error);
      throw std::runtime_error(method + ": " + error.str());
    }
    return answer->getObject("result");
  }
}

// Returns the next whole message. A read can bring half a message or several, so what follows the
// first zero byte stays in buffer_ for the next call.
Poco::JSON::Object::Ptr TChromium::Receive(Clock::time_point deadline) {
  while (true) {
    const std::size_t end = buffer_.find('\0');
    if (end != std::string::npos) {
      const std::string text = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) throw std::runtime_error("the browser did not answer in time");
    pollfd poll_fd{from_browser_, POLLIN, 0};
    // A timeout or an interruption by a signal goes round again, where the deadline is checked.
    if (::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[64 * 1024];
    const ssize_t received = ::read(from_browser_, chunk, sizeof chunk);
    if (received <= 0) throw std::runtime_error("the browser closed its pipe");
    buffer_.append(chunk, static_cast<std::size_t>(received));
  }
}

// Events that come before the wanted one are discarded.
void TChromium::WaitForEvent(const std::string& method, Clock::time_point deadline) {
  while (true) {
    while (!events_.empty()) {
      const Poco::JSON::Object::Ptr event = events_.front();
      events_.pop_front();
      if (event->optValue<std::string>("method", "") == method) return;
    }
    Poco::JSON::Object::Ptr message = Receive(deadline);
    if (!message->has("id")) events_.push_back(message);
  }
}

TPageCapture TChromium::Load(const std::string& url) {
  // A load event left from the previous page would otherwise end the wait too early.
  events_.clear();
  Poco::JSON::Object::Ptr navigate = Params();
  navigate->set("url", url);
  const Poco::JSON::Object::Ptr result = Call("Page.navigate", navigate);
  // A failed navigation, such as a refused connection, is reported inside an ordinary result.
  if (result->has("errorText")) {
    throw std::runtime_error(url + ": " + result->getValue<std::string>("errorText"));
  }
  WaitForEvent("Page.loadEventFired", Clock::now() + kCallTimeout);
  TPageCapture capture;
  Poco::JSON::Object::Ptr screenshot = Params();
  screenshot->set("format", "png");
  capture.png =
      Base64Decode(Call("Page.captureScreenshot", screenshot)->getValue<std::string>("data"));
  capture.dom = Evaluate("document.documentElement.outerHTML");
  return capture;
}

// The command's result wraps the value in an object of its own, also called "result". The value
// comes back as text, so callers compare with "true" or "0".
std::string TChromium::Evaluate(const std::string& expression) {
  Poco::JSON::Object::Ptr params = Params();
  params->set("expression", expression);
  params->set("returnByValue", true);
  return Call("Runtime.evaluate", params)->getObject("result")->get("value").toString();
}

}  // namespace browsertest
