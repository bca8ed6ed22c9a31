// spine_bench: GET "/refreSH" against the server's HTTP spine and against a bare Poco server
// answering "OK" (the floor), at concurrency 1, 8 and 32 on loopback. Prints requests per second,
// p50/p99 latency, their ratios and the answers other than 200; then the idle resident memory of
// a real tavrix-service.
//   spine_bench [seconds per run, default 2]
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
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>
#include <Poco/ThreadPool.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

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

/// One client: a keep-alive connection sending requests until the deadline.
void RunClient(std::uint16_t port, Clock::time_point deadline, std::vector<double>& latencies,
               std::atomic<long>& not_ok) {
  Poco::Net::HTTPClientSession session("127.0.0.1", port);
  session.setKeepAlive(true);
  session.setTimeout(Poco::Timespan(10, 0));
  while (Clock::now() < deadline) {
    const auto begin = Clock::now();
    try {
      Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/refreSH",
                                     Poco::Net::HTTPMessage::HTTP_1_1);
      session.sendRequest(request);
      Poco::Net::HTTPResponse response;
      std::string body;
      Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
      if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) ++not_ok;
    } catch (const Poco::Exception&) {
      ++not_ok;
      session.reset();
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
    clients.emplace_back(RunClient, port, deadline, std::ref(latencies[i]), std::ref(not_ok));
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

std::string SetupXml(std::uint16_t port, std::uint16_t broadcast) {
  std::ostringstream xml;
  xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<konfigurace><databaze/><ISTP-SC/>"
      << "<server><port>" << port << "</port><broadcast>" << broadcast << "</broadcast></server>"
      << "<NewProcedures/><aktualizace/><appInfo/></konfigurace>\r\n";
  return xml.str();
}

std::uint16_t FreePort() {
  Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
  return socket.address().port();
}

std::string NewStation() {
  const std::string folder = Poco::TemporaryFile::tempName() + "/";
  Poco::File(folder).createDirectories();
  return folder;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool Answers(std::uint16_t port) {
  try {
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/refreSH");
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    session.receiveResponse(response);
    return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK;
  } catch (const Poco::Exception&) {
    return false;
  }
}

long ResidentKiB(Poco::Process::PID pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void PrintIdleMemoryOfTheHost(const std::string& bin) {
  const std::string station = NewStation();
  for (const char* file : {"tavrix-service", "libTavrixServerLib.so"}) {
    Poco::File(bin + file).copyTo(station);
  }
  const std::uint16_t port = FreePort();
  WriteFile(station + "SetupApp.xml", SetupXml(port, FreePort()));
  Poco::ProcessHandle host = Poco::Process::launch(station + "tavrix-service", {}, station);
  for (int i = 0; i < 100 && !Answers(port); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long kib = ResidentKiB(host.id());
  ::kill(host.id(), SIGTERM);
  host.wait();
  std::printf("\nidle resident memory of tavrix-service: %.1f MB (target <= 30 MB)\n",
              static_cast<double>(kib) / 1024.0);
  Poco::File(station).remove(true);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const std::string bin = platform::ProgramFolder();

  // The floor: a bare Poco server with the same pool size as ours, no dispatch, no logging.
  Poco::ThreadPool floor_pool(2, 64);
  Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
  params->setMaxThreads(64);
  params->setKeepAlive(true);
  Poco::Net::ServerSocket floor_socket(Poco::Net::SocketAddress("127.0.0.1", 0));
  const std::uint16_t floor_port = floor_socket.address().port();
  Poco::Net::HTTPServer floor(new TOkFactory, floor_pool, floor_socket, params);
  floor.start();

  const std::string station = NewStation();
  platform::SetProgramFolder(station);
  const std::uint16_t spine_port = FreePort();
  WriteFile(station + "SetupApp.xml", SetupXml(spine_port, FreePort()));
  server::LoadModules(station);
  if (!server::StartWebServer()) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }

  std::printf("GET /refreSH on loopback, %.1f s per run\n", seconds);
  std::printf("%-5s %-6s %12s %10s %10s %8s\n", "conc", "server", "req/s", "p50 us", "p99 us",
              "non-200");
  bool targets_met = true;
  for (const int concurrency : {1, 8, 32}) {
    const TRunResult base = Load(floor_port, concurrency, seconds);
    const TRunResult ours = Load(spine_port, concurrency, seconds);
    for (const auto& [name, r] : {std::pair{"floor", base}, std::pair{"spine", ours}}) {
      std::printf("%-5d %-6s %12.0f %10.1f %10.1f %8ld\n", concurrency, name, r.requests_per_second,
                  r.p50_us, r.p99_us, r.not_ok);
    }
    const double throughput_ratio = ours.requests_per_second / base.requests_per_second;
    const double p99_ratio = ours.p99_us / base.p99_us;
    std::printf("      ratio  throughput %.2f (target >= 0.80)  p99 %.2f (target <= 1.50)\n",
                throughput_ratio, p99_ratio);
    targets_met = targets_met && throughput_ratio >= 0.8 && p99_ratio <= 1.5 && ours.not_ok == 0;
  }

  server::StopWebServer();
  server::UnloadModules();
  floor.stopAll(true);
  floor_pool.joinAll();
  Poco::File(station).remove(true);

  PrintIdleMemoryOfTheHost(bin);
  std::printf("%s\n", targets_met ? "targets met" : "targets NOT met");
  return 0;
}
