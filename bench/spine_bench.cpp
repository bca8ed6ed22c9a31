// spine_bench: GET "/refreSH" against the server's HTTP front and against two floors answering
// "OK": a bare Poco server (the front before Beast) and a bare Beast server that answers on its
// I/O threads and hands nothing to a pool. Concurrency 1, 8, 32 and 256 on loopback; prints
// requests per second, p50/p99 latency, their ratios and the answers other than 200; then the
// threads and resident memory of this process with 1,000 idle kept-alive connections to the
// front, the idle resident memory of a real tavrix-service, and its peak resident memory while 16
// clients post 60 MB bodies at once (the body budget keeps few of them in memory).
// Clients come from several loopback addresses, so the front's per-address cap (a production
// setting, kept as built) is never what is measured.
//   spine_bench [seconds per run, default 2]
//   spine_bench uploads      (the parallel uploads alone)
#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>
#include <Poco/ThreadPool.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/uBenchHost.h"
#include "platform/uPlatform.h"
#include "server/uServer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TRunResult {
  double requests_per_second = 0;
  double p50_us = 0;
  double p99_us = 0;
  long not_ok = 0;
};

class TOkHandler : public Poco::Net::HTTPRequestHandler {
 public:
  void handleRequest(Poco::Net::HTTPServerRequest&,
                     Poco::Net::HTTPServerResponse& response) override {
    response.setContentLength(2);
    response.send() << "OK";
  }
};

class TOkFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest&) override {
    return new TOkHandler;
  }
};

// Clients are spread over this many loopback source addresses (127.0.1.x).
constexpr int kSourceAddresses = 32;

std::string SourceAddress(int client) {
  return "127.0.1." + std::to_string(1 + client % kSourceAddresses);
}

/// A connection to 127.0.0.1:`port` from the loopback address `source`.
Poco::Net::StreamSocket ConnectFrom(const std::string& source, std::uint16_t port) {
  Poco::Net::StreamSocket socket;
  socket.impl()->bind(Poco::Net::SocketAddress(source, 0), true);
  socket.connect(Poco::Net::SocketAddress("127.0.0.1", port));
  return socket;
}

/// A bare Beast server: every connection read and answered "OK" on its I/O threads.
class TBeastFloor {
 public:
  TBeastFloor() : acceptor_(context_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    Accept();
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { context_.run(); });
  }
  ~TBeastFloor() {
    context_.stop();
    for (auto& thread : threads_) thread.join();
  }
  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  using tcp = boost::asio::ip::tcp;

  struct TSession : std::enable_shared_from_this<TSession> {
    explicit TSession(tcp::socket s) : socket(std::move(s)) {}
    void Read() {
      request = {};
      boost::beast::http::async_read(socket, buffer, request,
                                     [self = shared_from_this()](auto error, std::size_t) {
                                       if (!error) self->Answer();
                                     });
    }
    void Answer() {
      response = {boost::beast::http::status::ok, request.version()};
      response.keep_alive(request.keep_alive());
      response.body() = "OK";
      response.prepare_payload();
      boost::beast::http::async_write(socket, response,
                                      [self = shared_from_this()](auto error, std::size_t) {
                                        if (!error) self->Read();
                                      });
    }
    tcp::socket socket;
    boost::beast::flat_buffer buffer;
    boost::beast::http::request<boost::beast::http::string_body> request;
    boost::beast::http::response<boost::beast::http::string_body> response;
  };

  void Accept() {
    acceptor_.async_accept(boost::asio::make_strand(context_), [this](auto error, tcp::socket s) {
      if (!error) std::make_shared<TSession>(std::move(s))->Read();
      Accept();
    });
  }

  boost::asio::io_context context_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

/// One client: a keep-alive connection sending requests until the deadline.
void RunClient(std::uint16_t port, int client, Clock::time_point deadline,
               std::vector<double>& latencies, std::atomic<long>& not_ok) {
  Poco::Net::HTTPClientSession session(ConnectFrom(SourceAddress(client), port));
  session.setKeepAlive(true);
  session.setTimeout(Poco::Timespan(10, 0));
  while (Clock::now() < deadline) {
    const auto begin = Clock::now();
    try {
      Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/refreSH",
                                     Poco::Net::HTTPMessage::HTTP_1_1);
      request.setHost("127.0.0.1", port);
      session.sendRequest(request);
      Poco::Net::HTTPResponse response;
      std::string body;
      Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
      if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) ++not_ok;
    } catch (const Poco::Exception&) {
      ++not_ok;
      return;
    }
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
  }
}

TRunResult Load(std::uint16_t port, int concurrency, double seconds) {
  std::vector<std::vector<double>> latencies(concurrency);
  std::atomic<long> not_ok{0};
  const auto begin = Clock::now();
  const auto deadline =
      begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> clients;
  for (int i = 0; i < concurrency; ++i) {
    clients.emplace_back([&, i] {
      try {
        RunClient(port, i, deadline, latencies[i], not_ok);
      } catch (const Poco::Exception&) {
        ++not_ok;  // could not connect
      }
    });
  }
  for (auto& client : clients) client.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  std::vector<double> all;
  for (const auto& part : latencies) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  TRunResult result;
  result.not_ok = not_ok;
  if (all.empty()) return result;
  result.requests_per_second = static_cast<double>(all.size()) / elapsed;
  result.p50_us = all[all.size() / 2];
  result.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return result;
}

/// The lower p99 of the floors that answered every request: a floor that refused some clients
/// timed only the others, with the load of the refused ones gone.
double BetterFloorP99(const TRunResult& poco, const TRunResult& beast) {
  if (poco.not_ok > 0 && beast.not_ok == 0) return beast.p99_us;
  if (beast.not_ok > 0 && poco.not_ok == 0) return poco.p99_us;
  return std::min(poco.p99_us, beast.p99_us);
}

struct TProcessFacts {
  long threads = 0;
  long resident_kib = 0;
};

TProcessFacts OwnFacts() {
  return {benchhost::ProcStatusField("self", "Threads"),
          benchhost::ProcStatusField("self", "VmRSS")};
}

/// Opens 1,000 connections to the front, each with one answered request, and leaves them idle
/// (within the keep-alive time); prints what they cost this process. True when under target.
bool PrintIdleConnections(std::uint16_t port) {
  constexpr int kIdle = 1000;
  const TProcessFacts before = OwnFacts();
  std::vector<std::unique_ptr<Poco::Net::HTTPClientSession>> sessions;
  int answered = 0;
  for (int i = 0; i < kIdle; ++i) {
    try {
      auto session =
          std::make_unique<Poco::Net::HTTPClientSession>(ConnectFrom(SourceAddress(i), port));
      session->setKeepAlive(true);
      Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/refreSH",
                                     Poco::Net::HTTPMessage::HTTP_1_1);
      request.setHost("127.0.0.1", port);
      session->sendRequest(request);
      Poco::Net::HTTPResponse response;
      std::string body;
      Poco::StreamCopier::copyToString(session->receiveResponse(response), body);
      if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK) ++answered;
      sessions.push_back(std::move(session));
    } catch (const Poco::Exception&) {
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const TProcessFacts after = OwnFacts();
  const double megabytes = static_cast<double>(after.resident_kib - before.resident_kib) / 1024.0;
  std::printf(
      "\n%d idle kept-alive connections to the front (%d answered): threads %ld -> %ld, resident "
      "+%.1f MB (target < 50 MB, no extra thread; client side included)\n",
      kIdle, answered, before.threads, after.threads, megabytes);
  return answered == kIdle && after.threads <= before.threads && megabytes < 50;
}

void PrintIdleMemoryOfTheHost(const std::string& bin) {
  const benchhost::THost host(bin);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long kib = host.StatusKiB("VmRSS");
  std::printf("\nidle resident memory of tavrix-service: %.1f MB (target <= 30 MB)\n",
              static_cast<double>(kib) / 1024.0);
}

/// The status code of a raw answer ("HTTP/1.1 500 ..." gives 500); 0 for none.
int StatusOf(const std::string& answer) {
  if (answer.rfind("HTTP/", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.substr(9, 3).c_str());
}

/// Posts a start with a body of `bytes` from the loopback address of `client`, as a tablet that
/// stops sending once it sees an answer (a refused body is answered at once); gives the status.
int PostLargeBody(std::uint16_t port, int client, std::size_t bytes) {
  static const std::string kPiece(1024 * 1024, 'p');
  Poco::Net::StreamSocket socket = ConnectFrom(SourceAddress(client), port);
  const std::string header =
      "POST /inspectionStart2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
      "technik: CZ-T-3201-000001-000001\r\nprotokol: CZ-3201-24-05-0001\r\n"
      "Content-Length: " +
      std::to_string(bytes) + "\r\n\r\n";
  try {
    socket.sendBytes(header.data(), static_cast<int>(header.size()));
    for (std::size_t sent = 0; sent < bytes;) {
      if (socket.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ)) break;
      const int piece = static_cast<int>(std::min(kPiece.size(), bytes - sent));
      const int written = socket.sendBytes(kPiece.data(), piece);
      if (written <= 0) break;
      sent += static_cast<std::size_t>(written);
    }
    socket.shutdownSend();
  } catch (const Poco::Exception&) {
    // Closed by the server: its answer may still be there to read.
  }
  std::string answer;
  char buffer[4096];
  try {
    socket.setReceiveTimeout(Poco::Timespan(60, 0));
    for (int received; (received = socket.receiveBytes(buffer, sizeof buffer)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(received));
    }
  } catch (const Poco::Exception&) {
  }
  return StatusOf(answer);
}

/// 16 tablets posting 60 MB bodies to a real tavrix-service at once: the front keeps only what
/// its body budget admits in reception and refuses the rest at once. Prints the host's peak
/// resident memory beside its target; true when under it and every upload was answered.
bool PrintParallelUploads(const std::string& bin) {
  constexpr int kUploads = 16;
  constexpr std::size_t kBodyBytes = 60 * 1000 * 1000;
  constexpr double kTargetMegabytes = 400;
  const benchhost::THost host(bin);
  const long idle_kib = host.StatusKiB("VmHWM");
  std::vector<int> statuses(kUploads);
  std::vector<std::thread> clients;
  const auto begin = Clock::now();
  for (int i = 0; i < kUploads; ++i) {
    clients.emplace_back([&, i] { statuses[i] = PostLargeBody(host.Port(), i, kBodyBytes); });
  }
  for (auto& client : clients) client.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  const double peak_megabytes = static_cast<double>(host.StatusKiB("VmHWM")) / 1024.0;
  const auto count = [&](int status) {
    return static_cast<int>(std::count(statuses.begin(), statuses.end(), status));
  };
  const int refused = count(500);
  const int lost = kUploads - count(200) - refused;
  std::printf(
      "\n%d parallel 60 MB uploads to tavrix-service in %.1f s: %d answered, %d refused, %d "
      "without an answer; peak resident %.0f MB (idle %.0f MB; target < %.0f MB)\n",
      kUploads, seconds, count(200), refused, lost, peak_megabytes,
      static_cast<double>(idle_kib) / 1024.0, kTargetMegabytes);
  return lost == 0 && peak_megabytes < kTargetMegabytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string bin = platform::ProgramFolder();
  if (argc > 1 && std::string(argv[1]) == "uploads") {
    std::printf("%s\n", PrintParallelUploads(bin) ? "target met" : "target NOT met");
    return 0;
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;

  // The floor: a bare Poco server with the pool and queue of the Poco front before Beast, no
  // dispatch, no logging.
  Poco::ThreadPool floor_pool(2, 64);
  Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
  params->setMaxThreads(64);
  params->setMaxQueued(128);
  params->setKeepAlive(true);
  Poco::Net::ServerSocket floor_socket(Poco::Net::SocketAddress("127.0.0.1", 0));
  const std::uint16_t floor_port = floor_socket.address().port();
  Poco::Net::HTTPServer floor(new TOkFactory, floor_pool, floor_socket, params);
  floor.start();

  const std::uint16_t spine_port = benchhost::FreePort();
  const std::string station = benchhost::NewStation(spine_port);
  platform::SetProgramFolder(station);
  server::LoadModules(station);
  if (!server::StartWebServer()) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }

  TBeastFloor beast_floor;
  std::printf("GET /refreSH on loopback, %.1f s per run\n", seconds);
  std::printf("%-5s %-6s %12s %10s %10s %8s\n", "conc", "server", "req/s", "p50 us", "p99 us",
              "non-200");
  bool targets_met = true;
  for (const int concurrency : {1, 8, 32, 256}) {
    const TRunResult poco = Load(floor_port, concurrency, seconds);
    const TRunResult beast = Load(beast_floor.Port(), concurrency, seconds);
    const TRunResult ours = Load(spine_port, concurrency, seconds);
    for (const auto& [name, r] :
         {std::pair{"poco", poco}, std::pair{"beast", beast}, std::pair{"front", ours}}) {
      std::printf("%-5d %-6s %12.0f %10.1f %10.1f %8ld\n", concurrency, name, r.requests_per_second,
                  r.p50_us, r.p99_us, r.not_ok);
    }
    const double to_poco = ours.requests_per_second / poco.requests_per_second;
    const double to_beast = ours.requests_per_second / beast.requests_per_second;
    const double p99_ratio = ours.p99_us / BetterFloorP99(poco, beast);
    std::printf(
        "      ratio  throughput/poco %.2f (>= 0.90)  throughput/beast %.2f (>= 0.70)  p99/better "
        "floor %.2f (<= 1.50)%s\n",
        to_poco, to_beast, p99_ratio,
        poco.not_ok > 0 && beast.not_ok == 0 ? ", poco left out: it refused clients" : "");
    targets_met =
        targets_met && to_poco >= 0.9 && to_beast >= 0.7 && p99_ratio <= 1.5 && ours.not_ok == 0;
  }
  targets_met = PrintIdleConnections(spine_port) && targets_met;

  server::StopWebServer();
  server::UnloadModules();
  floor.stopAll(true);
  floor_pool.joinAll();
  Poco::File(station).remove(true);

  PrintIdleMemoryOfTheHost(bin);
  targets_met = PrintParallelUploads(bin) && targets_met;
  std::printf("%s\n", targets_met ? "targets met" : "targets NOT met");
  return 0;
}
