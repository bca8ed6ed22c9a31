// A loopback stand-in for the supervision centre and the update source, over HTTPS with a CA of
// its own (or plain HTTP): it records each heartbeat and serves files from a folder. The tests
// and the demo program `tavrix-centre` use it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Poco::Net {
class HTTPServer;
}

namespace tools {

/// PEM files made with the openssl command.
struct TCertificateFiles {
  std::string ca_cert;      // the CA's certificate: what a station puts in "ca.pem"
  std::string server_cert;  // a server certificate for the names given, signed by that CA
  std::string server_key;
};

/// Makes, in `folder`, a fresh CA and a server certificate for `dns_name` (and 127.0.0.1)
/// signed by it. Throws std::runtime_error when openssl fails.
TCertificateFiles MakeCertificates(const std::string& folder, const std::string& dns_name);

/// One heartbeat as it arrived.
struct TBeat {
  std::string method;
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  std::chrono::steady_clock::time_point arrived;
};

/// How one path is answered instead of from the files folder.
struct TRoute {
  int status = 200;
  std::string body;
  std::string location;  // sent as Location when not empty
  /// Bytes claimed in Content-Length beyond the body (a truncated answer closes early).
  std::size_t missing_bytes = 0;
  /// Waited after the header and the body before the connection ends.
  std::chrono::milliseconds stall{0};
};

class TLoopbackCentre {
 public:
  struct TOptions {
    std::uint16_t port = 0;  // 0: any free port
    bool https = true;
    std::string cert_file, key_file;  // needed for https
    std::string files_folder;         // GET serves files from here (empty: none)
  };
  explicit TLoopbackCentre(const TOptions& options);
  ~TLoopbackCentre();
  TLoopbackCentre(const TLoopbackCentre&) = delete;
  TLoopbackCentre& operator=(const TLoopbackCentre&) = delete;

  std::uint16_t Port() const { return port_; }

  /// Every POST is a beat: recorded, then answered 200 (unless held).
  std::vector<TBeat> Beats() const;
  /// Waits at most `timeout` until `count` beats have arrived.
  bool WaitForBeats(std::size_t count, std::chrono::milliseconds timeout) const;
  /// While held, answers to beats wait (until released or the centre stops).
  void HoldBeats(bool hold);
  /// Called for each beat as it arrives (on a server thread).
  void OnBeat(std::function<void(const TBeat&)> callback);

  /// Answers GET `path` (as requested, e.g. "/Tavrix-Server.xml") with `route`.
  void SetRoute(const std::string& path, const TRoute& route);
  /// How many GET requests asked for `path`.
  int Requests(const std::string& path) const;

 private:
  class Handler;
  class Factory;
  void HandleBeat(TBeat beat);

  std::uint16_t port_ = 0;
  std::string files_folder_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<TBeat> beats_;
  bool hold_ = false;
  bool stopping_ = false;
  std::function<void(const TBeat&)> on_beat_;
  std::map<std::string, TRoute> routes_;
  std::map<std::string, int> requests_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
};

}  // namespace tools
