// admin_bench: the main page and the service-log page ("/log" of a 10 MB Windows-1250 log)
// against a floor: a bare Poco server answering the same bytes, read from a file per request.
// Main page at concurrency 1 and 8 (requests/s, p50, p99), log page at 1 and 4 (p50), with the
// p50 ratios; then the peak resident memory of a real tavrix-service under 8 parallel log pages;
// then, on a station with a database, the first page of a day's 2,000 finished inspections and
// one inspection with 12 photos (thumbnails kept) at concurrency 1, against the same floor.
//   admin_bench [seconds per run, default 2]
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
#include <sstream>
#include <thread>
#include <vector>

#include "bench/uBenchHost.h"
#include "bench/uBenchStation.h"
#include "db/uFBQuery.h"
#include "platform/uPlatform.h"
#include "server/uServer.h"
#include "tools/uSamplePhoto.h"
#include "web/uPhotoStore.h"

namespace {

using Clock = std::chrono::steady_clock;

// ServiceLog appends whole lines until the log reaches this size, so the log can end up to one
// line longer.
constexpr std::size_t kLogBytes = 10 * 1024 * 1024;

// A failed request counts in not_ok and leaves a latency as well, so the rate and the percentiles
// include failures. The zeros stay when a run made no request at all.
struct TRunResult {
  double requests_per_second = 0;
  double p50_us = 0;
  double p99_us = 0;
  long not_ok = 0;
};

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

/// The floor's file of a request target.
std::string FloorFile(const std::string& folder, const std::string& target) {
  // A target holds "/" and "?", which do not suit a file name, so its hash stands in for it. The
  // code that stores a page and TFileHandler both come through here in one process, so the hash
  // need only be stable within a run. `folder` must end in a separator.
  return folder + "floor-" + std::to_string(std::hash<std::string>{}(target)) + ".html";
}

/// The floor: the bytes of the file named after the request target, read per request, as they
/// are.
class TFileHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit TFileHandler(std::string folder) : folder_(std::move(folder)) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override {
    // getURI() returns the path with its query, and the page was stored under that same string; a
    // target spelled differently would miss its file.
    const std::string bytes = ReadFile(FloorFile(folder_, request.getURI()));
    response.setContentType("text/html;charset=UTF-8");
    response.sendBuffer(bytes.data(), bytes.size());
  }

 private:
  std::string folder_;
};

class TFileFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit TFileFactory(std::string folder) : folder_(std::move(folder)) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest&) override {
    // The server deletes the handler after its request, so a new one is made for each.
    return new TFileHandler(folder_);
  }

 private:
  std::string folder_;
};

// Fetches one body over a connection of its own. The status is not checked, and a Poco exception
// goes on to the caller.
std::string Get(std::uint16_t port, const std::string& path) {
  Poco::Net::HTTPClientSession session("127.0.0.1", port);
  session.setTimeout(Poco::Timespan(60, 0));
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path,
                                 Poco::Net::HTTPMessage::HTTP_1_1);
  session.sendRequest(request);
  Poco::Net::HTTPResponse response;
  std::string body;
  Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
  return body;
}

/// One client: a keep-alive connection sending requests until the deadline.
void RunClient(std::uint16_t port, const std::string& path, Clock::time_point deadline,
               std::vector<double>& latencies, std::atomic<long>& not_ok) {
  Poco::Net::HTTPClientSession session("127.0.0.1", port);
  session.setKeepAlive(true);
  session.setTimeout(Poco::Timespan(60, 0));
  // The deadline is tested between requests, so one begun just before it still runs to its end;
  // Load therefore divides by the time that really passed.
  while (Clock::now() < deadline) {
    const auto begin = Clock::now();
    try {
      Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path,
                                     Poco::Net::HTTPMessage::HTTP_1_1);
      session.sendRequest(request);
      Poco::Net::HTTPResponse response;
      std::string body;
      // The body is read to its end both to count its transfer in the latency and to leave the
      // connection ready for the next request.
      Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
      if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) ++not_ok;
    } catch (const Poco::Exception&) {
      ++not_ok;
      // Closes the broken connection, so that the next sendRequest opens a new one instead of
      // reading the rest of a failed exchange.
      session.reset();
    }
    // Reached after a failure too: a request that times out after 60 s enters the list as about
    // 60,000,000 us.
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
  }
}

// Runs one thread per client and merges their figures after all have ended. Each thread writes to
// a vector of its own, so the latencies need no lock; the failure count is shared and therefore
// atomic.
TRunResult Load(std::uint16_t port, const std::string& path, int concurrency, double seconds) {
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(concurrency));
  std::atomic<long> not_ok{0};
  const auto begin = Clock::now();
  const auto deadline =
      begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> clients;
  for (auto& part : latencies) {
    // std::thread copies its arguments, hence std::ref. The references stay good because the outer
    // vector has its full size before the first thread starts.
    clients.emplace_back(RunClient, port, path, deadline, std::ref(part), std::ref(not_ok));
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
  // With 200 samples this is index 198, the second largest; with 50 it is index 49, the largest.
  result.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return result;
}

/// A service log of about 10 MB in Windows-1250: Czech text, blanks, some "<".
std::string ServiceLog() {
  // Some literals are split after a \x escape because the escape takes in every hex digit that
  // follows: "\x9E" directly before "bu" or "adavek" would swallow the "b" or the "a".
  const std::vector<std::string> lines{
      "16.12.2026 08:00:00 Spou\x9At\xEDm slu\x9E"
      "bu Tavrix Server",
      "16.12.2026 08:00:01 StartWebServer: OK <port 8080>",
      "16.12.2026 08:00:02 [FIREBIRD]: p\xF8ipojen\xED datab\xE1ze : OK",
      "16.12.2026 08:00:03 Po\x9E"
      "adavek z tabletu \xE8\xED"
      "slo 3 -> <inspectionStart2> p\xF8ijat",
  };
  std::string log;
  log.reserve(kLogBytes + 100);
  for (std::size_t i = 0; log.size() < kLogBytes; ++i) log += lines[i % lines.size()] + "\r\n";
  return log;
}

/// The real host in a station of its own, 8 clients on "/log" for `seconds`.
long PeakMemoryUnderLogPages(const std::string& bin, double seconds) {
  const benchhost::THost host(bin, {{"Tavrix Service.log", ServiceLog()}});
  const TRunResult run = Load(host.Port(), "/log", 8, seconds);
  if (run.not_ok != 0) std::printf("  %ld log pages failed\n", run.not_ok);
  // VmHWM is the kernel's high-water mark of resident memory, so a reading after the load still
  // gives the peak. It must be taken while the host process lives, that is before `host` leaves
  // its scope.
  return host.StatusKiB("VmHWM");
}

void PrintRow(int concurrency, const char* name, const TRunResult& r) {
  std::printf("%-5d %-6s %10.0f %12.0f %12.0f %8ld\n", concurrency, name, r.requests_per_second,
              r.p50_us, r.p99_us, r.not_ok);
}

/// The floor server on a free loopback port, answering from the files of `folder`.
class TFloor {
 public:
  // Port 0 lets the system choose a free port, which Port() reads back from the socket.
  explicit TFloor(const std::string& folder)
      : pool_(2, 64),
        socket_(Poco::Net::SocketAddress("127.0.0.1", 0)),
        server_(new TFileFactory(folder), pool_, socket_, Params()) {
    server_.start();
  }
  std::uint16_t Port() const { return socket_.address().port(); }
  // Call this before the folder is removed, since the handlers read their files from it. The
  // connections are ended first, then the pool's threads are waited for.
  void Stop() {
    server_.stopAll(true);
    pool_.joinAll();
  }

 private:
  static Poco::Net::HTTPServerParams::Ptr Params() {
    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(64);
    params->setKeepAlive(true);
    return params;
  }

  // The server uses the pool and the socket, so both are declared before it: members are built in
  // this order and destroyed in reverse.
  Poco::ThreadPool pool_;
  Poco::Net::ServerSocket socket_;
  Poco::Net::HTTPServer server_;
};

// The block in FillStation gives these jobs ids from 100000 to 101999 and codes ending in 0000 to
// 1999, clear of the id and the code of the single inspection below.
constexpr int kFinishedJobs = 2000;
constexpr int kInspectionJob = 900000;
constexpr const char* kInspectionCode = "CZ-3201-26-12-9999";

/// A day (16.12.2026) of kFinishedJobs finished inspections, and one inspection with a photo of
/// each of the twelve types (4000 x 3000) in a legacy photo folder.
void FillStation(TBenchStation& station) {
  TFBQuery block(station.Db().Connection(0));
  // The block's ":i" is a variable of the block itself, not a query parameter to be bound.
  block.SetParamCheck(false);
  // Job i begins i * 10 s after 06:00:00 and finishes ten minutes later; the last one, i = 1999,
  // runs from 11:33:10 to 11:43:10. With more than 6,420 jobs the last would finish after midnight
  // and leave the day.
  block.SQL.Add(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " + std::to_string(kFinishedJobs) +
      ") DO BEGIN INSERT INTO Jobs (id, sme, technician, protocolNumber, inspectionStatus, "
      "beginDate, finishDate, registrationNumber, vehicleMark, pb, zb, tch) VALUES (100000 + :i, "
      "0, 2, 'CZ-3201-26-12-' || LPAD(:i, 4, '0'), 4, "
      "DATEADD(:i * 10 SECOND TO TIMESTAMP '2026-12-16 06:00:00'), "
      "DATEADD(:i * 10 SECOND TO TIMESTAMP '2026-12-16 06:10:00'), '1A2 3456', "
      "'ŠKODA - FABIA', 1, 1, 1); i = i + 1; END END");
  block.ExecSQL();
  station.Exec("INSERT INTO Folders (id, folder) VALUES (7001, 'C:\\FOTO\\')");
  std::string columns;
  int seed = 0;
  for (const TPhotoType& type : PhotoTypes()) {
    // A type's code is also a column name: each type adds "<code>=1, <code>_folder=7001" to the
    // SET list, with a comma before all but the first.
    columns +=
        std::string(columns.empty() ? "" : ", ") + type.Code + "=1, " + type.Code + "_folder=7001";
    // The station's drive_c stands for drive C:, so this is the folder "C:\FOTO\" of row 7001,
    // with a subfolder named after the inspection code.
    const std::string folder = station.Folder() + "drive_c/FOTO/" + kInspectionCode + "/";
    Poco::File(folder).createDirectories();
    benchhost::WriteFile(folder + type.Code + ".jpg", SamplePhotoJpeg(4000, 3000, ++seed, 8));
  }
  station.Exec(
      "INSERT INTO Jobs (id, sme, technician, protocolNumber, inspectionStatus, beginDate, "
      "registrationNumber, vehicleMark) VALUES (" +
      std::to_string(kInspectionJob) + ", 0, 2, '" + kInspectionCode +
      "', 2, CURRENT_TIMESTAMP, '1A2 3456', 'ŠKODA - FABIA')");
  // The row must exist by now; run before the INSERT, this update would match nothing and the page
  // would have no photos.
  station.Exec("UPDATE Jobs SET " + columns + " WHERE id=" + std::to_string(kInspectionJob));
}

/// The two pages of inspections at concurrency 1 against the floor; whether both are at most
/// 3 times the floor's p50 and under 50 ms.
bool InspectionPages(double seconds) {
  TBenchStation station("admin.fdb");
  station.UsePool(kRequestPoolBound);
  FillStation(station);
  const std::string inspection = "/prohlidka?id=" + std::to_string(kInspectionJob);
  // Thumbnails are made on the first look and kept; the page is measured with them kept.
  for (const TPhotoType& type : PhotoTypes()) {
    Get(station.Port(),
        "/ukazFoto?id=" + std::to_string(kInspectionJob) + "&typ=" + type.Code + "&nahled=1");
  }
  // The same strings name the floor's files and form the requests to both servers, so they must
  // agree to the letter.
  const std::vector<std::string> paths{"/dokonceneProhlidky?datum=16.12.2026", inspection};
  for (const std::string& path : paths) {
    benchhost::WriteFile(FloorFile(station.Folder(), path), Get(station.Port(), path));
  }
  TFloor floor(station.Folder());
  bool met = true;
  std::printf("\n%d finished inspections on one day, one inspection with 12 photos\n",
              kFinishedJobs);
  for (const std::string& path : paths) {
    std::printf("GET %s (%zu bytes)\n", path.c_str(),
                ReadFile(FloorFile(station.Folder(), path)).size());
    const TRunResult base = Load(floor.Port(), path, 1, seconds);
    const TRunResult ours = Load(station.Port(), path, 1, seconds);
    PrintRow(1, "floor", base);
    PrintRow(1, "pages", ours);
    const double ratio = ours.p50_us / base.p50_us;
    std::printf("      p50 ratio %.2f (target <= 3.00), p50 %.1f ms (target < 50 ms)\n", ratio,
                ours.p50_us / 1000.0);
    // A missed target does not end the loop, so both pages are measured and printed. The p50 is in
    // microseconds: 50000 is 50 ms.
    met = met && ratio <= 3.0 && ours.p50_us < 50000.0 && ours.not_ok == 0;
  }
  floor.Stop();
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0: Load then sends nothing, both p50 are 0, and the ratio 0/0
  // is NaN, which fails the test against 3.0.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  // Must be read before SetProgramFolder points to the station, because the memory run at the end
  // starts the real host from this folder.
  const std::string bin = platform::ProgramFolder();

  const std::uint16_t port = benchhost::FreePort();
  // The station is written first, with the port in it, then made the program folder, and only then
  // are the modules loaded from it and the server started.
  const std::string station = benchhost::NewStation(port, {{"Tavrix Service.log", ServiceLog()}});
  platform::SetProgramFolder(station);
  server::LoadModules(station);
  if (!server::StartWebServer()) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  // The floor answers exactly what the server answers.
  benchhost::WriteFile(FloorFile(station, "/"), Get(port, "/"));
  benchhost::WriteFile(FloorFile(station, "/log"), Get(port, "/log"));
  std::printf("main page %zu bytes, log page %zu bytes from a %zu byte log\n",
              ReadFile(FloorFile(station, "/")).size(), ReadFile(FloorFile(station, "/log")).size(),
              ReadFile(station + "Tavrix Service.log").size());

  TFloor floor(station);
  const std::uint16_t floor_port = floor.Port();

  bool targets_met = true;
  std::printf("\n%.1f s per run\n%-5s %-6s %10s %12s %12s %8s\n", seconds, "conc", "server",
              "req/s", "p50 us", "p99 us", "non-200");
  for (const auto& [path, concurrencies] :
       {std::pair{std::string("/"), std::vector<int>{1, 8}},
        std::pair{std::string("/log"), std::vector<int>{1, 4}}}) {
    std::printf("GET %s\n", path.c_str());
    for (const int concurrency : concurrencies) {
      const TRunResult base = Load(floor_port, path, concurrency, seconds);
      const TRunResult ours = Load(port, path, concurrency, seconds);
      PrintRow(concurrency, "floor", base);
      PrintRow(concurrency, "pages", ours);
      const double ratio = ours.p50_us / base.p50_us;
      std::printf("      p50 ratio %.2f (target <= 3.00)\n", ratio);
      // The unrounded ratio decides: 3.004 prints as 3.00 and still misses the target.
      targets_met = targets_met && ratio <= 3.0 && ours.not_ok == 0;
    }
  }

  // Both servers work from the station's folder, so they are stopped before it is removed, and the
  // web server stops before its modules are unloaded.
  server::StopWebServer();
  server::UnloadModules();
  floor.Stop();
  Poco::File(station).remove(true);

  const long kib = PeakMemoryUnderLogPages(bin, seconds);
  const double megabytes = static_cast<double>(kib) / 1024.0;
  std::printf(
      "\npeak resident memory of tavrix-service under 8 parallel log pages: %.1f MB "
      "(target < 256 MB)\n",
      megabytes);
  // The test for kib > 0 keeps a missing reading from passing as 0 MB.
  targets_met = targets_met && kib > 0 && megabytes < 256;
  // InspectionPages stands first in the && so that it runs even when an earlier target was missed.
  targets_met = InspectionPages(seconds) && targets_met;
  std::printf("%s\n", targets_met ? "targets met" : "targets NOT met");
  // A missed target shows in the printed text alone; the exit code stays 0.
  return 0;
}
