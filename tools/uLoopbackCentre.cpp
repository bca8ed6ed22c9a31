#include "tools/uLoopbackCentre.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace tools {
namespace {

// The first argument names the subcommand in the error text, so args must not be empty.
void RunOpenSSL(const std::vector<std::string>& args) {
  Poco::Pipe out;
  Poco::ProcessHandle process = Poco::Process::launch("openssl", args, nullptr, &out, &out);
  Poco::PipeInputStream stream(out);
  std::string output;
  // Output and errors share one pipe, which is read to its end before the wait. A child that
  // filled an unread pipe would block, and the wait would never return.
  Poco::StreamCopier::copyToString(stream, output);
  if (process.wait() != 0) throw std::runtime_error("openssl " + args.front() + ": " + output);
}

// Treats folder as a directory with or without a closing separator, so "tls" and "tls/" give the
// same path.
std::string Join(const std::string& folder, const std::string& name) {
  return Poco::Path(Poco::Path::forDirectory(folder), name).toString();
}

/// A plain file name: no folder, no parent reference.
bool PlainFileName(const std::string& name) {
  // The backslash is refused too, as it separates folders on Windows.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

}  // namespace

// The order matters: the CA must exist before it can sign, and the server's request before it can
// be signed. The CA key, the request and the extension file stay in the folder beside the three
// files returned.
TCertificateFiles MakeCertificates(const std::string& folder, const std::string& dns_name) {
  Poco::File(folder).createDirectories();
  TCertificateFiles files{Join(folder, "ca.pem"), Join(folder, "server.pem"),
                          Join(folder, "server.key")};
  const std::string ca_key = Join(folder, "ca.key");
  const std::string csr = Join(folder, "server.csr");
  const std::string extensions = Join(folder, "server.ext");
  std::ofstream(extensions) << "subjectAltName=DNS:" << dns_name << ",IP:127.0.0.1\n"
                            << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  // Elliptic-curve keys: made in milliseconds, so every test can have its own CA.
  RunOpenSSL({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", ca_key, "-out", files.ca_cert, "-days", "30", "-subj",
              "/CN=Tavrix loopback CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"});
  RunOpenSSL({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", files.server_key, "-out", csr, "-subj", "/CN=" + dns_name});
  // The alternative names come from the extension file, because the request made above does not
  // contain them.
  RunOpenSSL({"x509", "-req", "-in", csr, "-CA", files.ca_cert, "-CAkey", ca_key, "-CAcreateserial",
              "-out", files.server_cert, "-days", "30", "-extfile", extensions});
  return files;
}

class TLoopbackCentre::Handler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Handler(TLoopbackCentre& centre) : centre_(centre) {}

  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override {
    if (request.getMethod() == Poco::Net::HTTPRequest::HTTP_POST) {
      Beat(request, response);
    } else {
      Get(request, response);
    }
  }

 private:
  void Beat(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    TBeat beat;
    beat.method = request.getMethod();
    beat.uri = request.getURI();
    for (const auto& [name, value] : request) beat.headers.emplace_back(name, value);
    // The body is read before the arrival time is taken, so the time marks a complete beat.
    Poco::StreamCopier::copyToString(request.stream(), beat.body);
    beat.arrived = std::chrono::steady_clock::now();
    // Recorded before the possible hold, so WaitForBeats can return while the client is still
    // waiting for its answer.
    centre_.HandleBeat(std::move(beat));
    {
      std::unique_lock lock(centre_.mutex_);
      centre_.changed_.wait(lock, [&] { return !centre_.hold_ || centre_.stopping_; });
      // On shutdown a held beat ends without an answer.
      if (centre_.stopping_) return;
    }
    response.setContentLength(2);
    response.send() << "OK";
  }

  void Get(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    const std::string path = Poco::URI(request.getURI()).getPath();
    TRoute route;
    bool routed = false;
    {
      std::lock_guard lock(centre_.mutex_);
      // Counts every path asked for, including unknown ones. The path leaves out the query, so
      // "/a?x=1" counts as "/a".
      ++centre_.requests_[path];
      const auto found = centre_.routes_.find(path);
      if (found != centre_.routes_.end()) {
        // Copied so that the answer, which may stall for long, is sent without holding the mutex.
        route = found->second;
        routed = true;
      }
    }
    if (routed) {
      Answer(route, response);
      return;
    }
    // Drops the leading slash: "/readme.txt" becomes "readme.txt".
    const std::string name = path.empty() ? path : path.substr(1);
    if (centre_.files_folder_.empty() || !PlainFileName(name) ||
        !Poco::File(Join(centre_.files_folder_, name)).exists()) {
      response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
      response.setContentLength(9);
      response.send() << "Not found";
      return;
    }
    response.setContentType("application/octet-stream");
    response.sendFile(Join(centre_.files_folder_, name), "application/octet-stream");
  }

  void Answer(const TRoute& route, Poco::Net::HTTPServerResponse& response) {
    response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(route.status));
    if (!route.location.empty()) response.set("Location", route.location);
    // Declares more than is sent when bytes are to be missing: a body of 100 with 20 missing
    // announces 120.
    response.setContentLength64(static_cast<Poco::Int64>(route.body.size() + route.missing_bytes));
    std::ostream& out = response.send();
    out << route.body;
    out.flush();
    std::unique_lock lock(centre_.mutex_);
    // The stall comes after the body has been flushed, so the client already has those bytes.
    // Shutdown cuts it short.
    centre_.changed_.wait_for(lock, route.stall, [&] { return centre_.stopping_; });
    // The header is already out, so the exception can only end the connection, leaving the client
    // short of the declared length.
    if (route.missing_bytes > 0) throw Poco::Net::NetException("truncated on purpose");
  }

  TLoopbackCentre& centre_;
};

class TLoopbackCentre::Factory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit Factory(TLoopbackCentre& centre) : centre_(centre) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest&) override {
    // Poco's server takes ownership of the handler and deletes it after the request.
    return new Handler(centre_);
  }

 private:
  TLoopbackCentre& centre_;
};

TLoopbackCentre::TLoopbackCentre(const TOptions& options) : files_folder_(options.files_folder) {
  const Poco::Net::SocketAddress address("127.0.0.1", options.port);
  Poco::Net::ServerSocket socket;
  if (options.https) {
    Poco::Net::initializeSSL();
    Poco::Net::Context::Ptr context =
        new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, options.key_file,
                               options.cert_file, "", Poco::Net::Context::VERIFY_NONE);
    // Poco sockets share their implementation on assignment, so the plain socket variable still
    // speaks TLS.
    socket = Poco::Net::SecureServerSocket(address, 64, context);
  } else {
    socket = Poco::Net::ServerSocket(address, 64);
  }
  // Read back from the socket, because with port 0 the system chooses the number.
  port_ = socket.address().port();
  auto params = Poco::makeAuto<Poco::Net::HTTPServerParams>();
  // A held beat or a stalled route occupies a thread for its whole wait; the others keep
  // answering.
  params->setMaxThreads(16);
  params->setKeepAlive(false);
  // The server owns the factory, which refers back to this object.
  server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), socket, params);
  server_->start();
}

// Waiting handlers must see the flag and wake before the server is stopped, otherwise a held beat
// would keep its thread waiting.
TLoopbackCentre::~TLoopbackCentre() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stopAll(true);
}

std::vector<TBeat> TLoopbackCentre::Beats() const {
  std::lock_guard lock(mutex_);
  return beats_;
}

// Counts all beats since construction, not those since the call, and returns false when the time
// runs out first.
bool TLoopbackCentre::WaitForBeats(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return beats_.size() >= count; });
}

void TLoopbackCentre::HoldBeats(bool hold) {
  {
    std::lock_guard lock(mutex_);
    hold_ = hold;
  }
  changed_.notify_all();
}

// The callback runs on server threads, so two beats may call it at the same time. An empty
// function switches it off.
void TLoopbackCentre::OnBeat(std::function<void(const TBeat&)> callback) {
  std::lock_guard lock(mutex_);
  on_beat_ = std::move(callback);
}

void TLoopbackCentre::SetRoute(const std::string& path, const TRoute& route) {
  std::lock_guard lock(mutex_);
  routes_[path] = route;
}

// Looks the path up without adding it, so an unknown path gives 0.
int TLoopbackCentre::Requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = requests_.find(path);
  return found == requests_.end() ? 0 : found->second;
}

void TLoopbackCentre::HandleBeat(TBeat beat) {
  std::function<void(const TBeat&)> callback;
  {
    std::lock_guard lock(mutex_);
    beats_.push_back(beat);
    // Copied under the mutex but called without it, so the callback may itself use methods such as
    // Beats without a deadlock. A callback replaced in the meantime can still receive this beat.
    callback = on_beat_;
  }
  changed_.notify_all();
  if (callback) callback(beat);
}

}  // namespace tools
