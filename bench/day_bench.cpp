// day_bench: a station's busy day, compressed. N tablets (default 24) each run inspections one
// after the other for a set time: "/inspectionStart2", twelve "/inspectionSendPhoto2" of photos
// of 1-2 MB and "/inspectionClose2", against the substitute terminal answering at once (a process
// of its own, as on a station), on a migrated station database (embedded engine, slot 0 as a
// pool). Beside it, as the floor, as
// many bare clients do the same exchanges with the same terminal (the same JSON bodies) and
// write the same database rows through the raw C API. Server and floor run in alternating
// halves, so that both meet the same load of the machine.
//
// Prints completed inspections per minute of both, p50/p99 per route, this process's peak
// resident memory while the server runs (the tablets' photos included) and while the floor runs,
// the terminal's, what each half wrote to the disk per inspection, and the targets: at least 0.9
// of the floor's inspections, peak memory under 256 MiB.
//   day_bench [seconds, default 90] [tablets, default 24]
#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Process.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/uBenchHost.h"
#include "bench/uBenchStation.h"
#include "bench/uBenchSupport.h"
#include "bench/uRawAttachment.h"
#include "config/uCommon.h"
#include "config/uNastaveni.h"
#include "db/uFBConnection.h"
#include "istp/uISTP.h"
#include "platform/uPlatform.h"
#include "tools/uSamplePhoto.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTechnician = "CZ-T-3201-000001-000001";  // a technician of the demo data
constexpr int kPhotosPerInspection = 12;
constexpr double kTargetShare = 0.9;
constexpr double kTargetPeakMiB = 256;

/// A new inspection code for each tablet and number.
std::string Code(int series, int tablet, int i) {
  return "CZ-" + PadNumber(1000 + series * 100 + tablet, 4) + "-24-05-" + PadNumber(i, 4);
}

/// The floor's database half: the rows a start, a photo and a close write, each committed.
class TRawInspection : public TRawAttachment {
 public:
  using TRawAttachment::TRawAttachment;

  void Start(int id, const std::string& code) {
    Execute(
        "INSERT INTO Jobs (id, sme, technician, protocolNumber, inspectionStatus, beginDate,"
        " registrationNumber, vehicleMark) VALUES (" +
        std::to_string(id) + ", 0, 2, '" + code + "', 2, CURRENT_TIMESTAMP, '5A2 3456', 'x')");
  }
  void Photo(const std::string& code) {
    Execute(
        "UPDATE Jobs SET PB=COALESCE(PB,0)+1, PB_folder=1, PB_CRC32='01234567'"
        " WHERE protocolNumber='" +
        code + "'");
  }
  void Close(const std::string& code) {
    Execute(
        "UPDATE Jobs SET inspectionStatus=4, finishDate=CURRENT_TIMESTAMP, duration="
        "CAST('1899-12-30 00:25:30' AS TIMESTAMP) WHERE protocolNumber='" +
        code + "' AND inspectionStatus<>4");
  }
};

std::string Text(const Poco::JSON::Object& json) {
  std::ostringstream text;
  json.stringify(text);
  return platform::Utf8ToAnsi(text.str());
}

/// Latencies per route, from many threads.
class TRoutes {
 public:
  void Add(const std::string& route, double ms) {
    std::lock_guard lock(mutex_);
    routes_[route].ms.push_back(ms);
  }
  void Print() const {
    for (const auto& [route, run] : routes_) {
      std::printf("    %-24s p50 %8.2f ms  p99 %8.2f ms  (%zu)\n", route.c_str(),
                  run.Percentile(0.5), run.Percentile(0.99), run.ms.size());
    }
  }

 private:
  std::mutex mutex_;
  std::map<std::string, TRun> routes_;
};

/// Times `step` as one call of `route`.
template <typename Step>
void Timed(TRoutes& routes, const std::string& route, Step step) {
  const auto start = Clock::now();
  step();
  routes.Add(route, Milliseconds(Clock::now() - start));
}

/// Runs `inspection(tablet, i)` on every tablet, one inspection after another, until `seconds`
/// have passed; gives the inspections completed. The first failure is thrown.
template <typename Inspection>
int RunTablets(int tablets, double seconds, Inspection inspection) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::atomic<int> completed = 0;
  std::mutex mutex;
  std::exception_ptr failure;
  std::vector<std::thread> threads;
  for (int t = 0; t < tablets; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (int i = 0; Clock::now() < end; ++i) {
          inspection(t, i);
          ++completed;
        }
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
  return completed;
}

/// A memory field of this process's status ("VmHWM", "VmRSS") in MiB.
double MemoryMiB(const char* field) {
  return static_cast<double>(benchhost::ProcStatusField("self", field)) / 1024.0;
}

/// Starts the peak ("VmHWM") anew at the present resident memory, after the allocator has given
/// back what the previous half freed: otherwise each half's peak starts from the other's.
void ResetPeakMemory() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

/// Bytes this process has caused to be written to the disk so far (photos, logs, database pages).
double WrittenMiB() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);) {
    if (line.rfind("write_bytes:", 0) == 0) return std::atof(line.c_str() + 12) / (1024.0 * 1024);
  }
  return 0;
}

void Expect(const std::string& answer, const std::string& prefix, const char* what) {
  if (answer.rfind(prefix, 0) != 0) throw std::runtime_error(std::string(what) + " " + answer);
}

/// The substitute terminal (istp-terminal beside this program) as a process of its own, so that
/// its memory is not counted as the server's.
class TTerminalProcess {
 public:
  TTerminalProcess() : port_(benchhost::FreePort()) {
    const auto program =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "istp-terminal";
    handle_.emplace(Poco::Process::launch(program.string(), {"--port", std::to_string(port_)}));
    for (int attempt = 0; attempt < 200; ++attempt) {
      try {
        Poco::Net::StreamSocket(Poco::Net::SocketAddress("127.0.0.1", port_));
        return;
      } catch (const Poco::Exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    Stop();
    throw std::runtime_error("istp-terminal does not listen on its port");
  }
  ~TTerminalProcess() { Stop(); }
  TTerminalProcess(const TTerminalProcess&) = delete;
  TTerminalProcess& operator=(const TTerminalProcess&) = delete;

  std::uint16_t Port() const { return port_; }
  double PeakMiB() const {
    return static_cast<double>(benchhost::ProcStatusField(std::to_string(handle_->id()), "VmHWM")) /
           1024.0;
  }

 private:
  void Stop() {
    if (!handle_) return;
    Poco::Process::kill(*handle_);
    handle_->wait();
    handle_.reset();
  }

  std::uint16_t port_;
  std::optional<Poco::ProcessHandle> handle_;
};

class TDay {
 public:
  TDay(TBenchStation& station, std::uint16_t terminal_port, int tablets)
      : station_(station), terminal_port_(terminal_port), tablets_(tablets) {
    // About 1.2 and 1.9 MB.
    photos_.push_back(SamplePhotoJpeg(2800, 2100, 0, 10));
    photos_.push_back(SamplePhotoJpeg(3400, 2600, 1, 10));
    for (const std::string& photo : photos_) {
      Poco::JSON::Object json = NewISTPRequest();
      BuildPhotoRequest(json, Code(0, 0, 0), "PB");
      photo_bodies_.push_back(Text(json));
      const std::string place = std::string("\"") + kISTPPhotoBytes + "\"";
      std::string base64;
      AppendBase64Lines(photo, "\\r\\n", base64);
      photo_bodies_.back().replace(photo_bodies_.back().find(place) + 1, place.size() - 2, base64);
    }
  }

  const std::vector<std::string>& Photos() const { return photos_; }

  int Server(int series, double seconds) {
    return RunTablets(tablets_, seconds, [&](int t, int i) {
      const std::string code = Code(series, t, i);
      const std::uint16_t port = station_.Port();
      // Each tablet has an address of its own, as on the station's network: the server's limits
      // per address are not what this measures.
      const std::string from = "127.0.0." + std::to_string(10 + t);
      Timed(server_routes_, "/inspectionStart2", [&] {
        Expect(
            Post(port, "/inspectionStart2",
                 {{"technik", kTechnician}, {"protokol", code}, {"verzeApp", "13"}}, "", "", from),
            "100/", "start answered");
      });
      for (int p = 0; p < kPhotosPerInspection; ++p) {
        Timed(server_routes_, "/inspectionSendPhoto2", [&] {
          Expect(Post(port, "/inspectionSendPhoto2",
                      {{"protocol", code}, {"imageType", "PB"}, {"verzeApp", "13.2"}},
                      photos_[p % photos_.size()], "", from),
                 "100/", "upload answered");
        });
      }
      Timed(server_routes_, "/inspectionClose2", [&] {
        Expect(
            Post(port, "/inspectionClose2",
                 {{"technik", kTechnician}, {"protokol", code}, {"verzeApp", "13"}}, "", "", from),
            "100/OK", "close answered");
      });
    });
  }

  int Floor(int series, double seconds) {
    const auto client = std::make_shared<TFBClient>(ClientLibrary());
    std::vector<std::unique_ptr<TRawInspection>> rows;
    for (int t = 0; t < tablets_; ++t) {
      rows.push_back(std::make_unique<TRawInspection>(client, station_.Database()));
    }
    return RunTablets(tablets_, seconds, [&](int t, int i) {
      const std::string code = Code(series, t, i);
      const std::uint16_t port = terminal_port_;
      Timed(floor_routes_, "start", [&] {
        Poco::JSON::Object json = NewISTPRequest();
        BuildStartRequest(json, kTechnician, code);
        Post(port, "/api/inspection/start", {}, Text(json), "application/json");
        rows[t]->Start(6000000 + series * 100000 + t * 1000 + i, code);
      });
      for (int p = 0; p < kPhotosPerInspection; ++p) {
        Timed(floor_routes_, "photo", [&] {
          Post(port, "/api/inspection/photo", {}, photo_bodies_[p % photo_bodies_.size()],
               "application/json");
          rows[t]->Photo(code);
        });
      }
      Timed(floor_routes_, "close", [&] {
        Poco::JSON::Object json = NewISTPRequest();
        BuildCloseRequest(json, kTechnician, code);
        Post(port, "/api/inspection/close", {}, Text(json), "application/json");
        rows[t]->Close(code);
      });
    });
  }

  void PrintRoutes() const {
    std::printf("  server, per route\n");
    server_routes_.Print();
    std::printf("  floor (bare client + raw rows), per step\n");
    floor_routes_.Print();
  }

 private:
  TBenchStation& station_;
  std::uint16_t terminal_port_;
  int tablets_;
  std::vector<std::string> photos_;
  std::vector<std::string> photo_bodies_;  // the JSON the terminal receives for each photo
  TRoutes server_routes_;
  TRoutes floor_routes_;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(4.0, std::atof(argv[1])) : 90;
  const int tablets = argc > 2 ? std::max(1, std::atoi(argv[2])) : 24;
  try {
    TBenchStation station("DAY.FDB");
    station.UsePool(kRequestPoolBound);
    const TTerminalProcess terminal;
    TISTPSetup istp;
    istp.Protocol = "http";
    istp.Host = "127.0.0.1";
    istp.Port = terminal.Port();
    SetISTPSettings(istp);
    TDay day(station, terminal.Port(), tablets);
    std::printf(
        "day_bench: %d tablets, %.0f s each side, %d photos per inspection (%zu and %zu "
        "bytes), terminal answering at once, embedded Firebird\n",
        tablets, seconds, kPhotosPerInspection, day.Photos()[0].size(), day.Photos()[1].size());
    // One inspection each first, so that connections, caches and the folders exist.
    int series = 1;
    day.Server(series++, 0);
    const double resident_before = MemoryMiB("VmRSS");
    constexpr int kRounds = 2;
    int server = 0;
    int floor = 0;
    double peak = 0;
    double floor_peak = 0;
    double written = 0;
    double floor_written = 0;
    for (int round = 0; round < kRounds; ++round) {
      ResetPeakMemory();
      double before = WrittenMiB();
      server += day.Server(series++, seconds / kRounds);
      written += WrittenMiB() - before;
      peak = std::max(peak, MemoryMiB("VmHWM"));
      ResetPeakMemory();
      before = WrittenMiB();
      floor += day.Floor(series++, seconds / kRounds);
      floor_written += WrittenMiB() - before;
      floor_peak = std::max(floor_peak, MemoryMiB("VmHWM"));
    }
    const double minutes = seconds / 60;
    std::printf("  %-34s %8.1f inspections/min\n", "server", server / minutes);
    std::printf("  %-34s %8.1f inspections/min\n", "floor (bare clients, raw rows)",
                floor / minutes);
    day.PrintRoutes();
    // The terminal stores each photo in both halves; the server also keeps it (and a thumbnail).
    std::printf("  %-34s %8.1f MiB per inspection (floor %.1f MiB)\n", "written to the disk",
                server > 0 ? written / server : 0, floor > 0 ? floor_written / floor : 0);
    const double share = floor > 0 ? static_cast<double>(server) / floor : 0;
    std::printf("  %-34s inspections %5.2f   (target >= %.2f: %s)\n", "ratio server / floor", share,
                kTargetShare, share >= kTargetShare ? "met" : "not met");
    std::printf("  %-34s %8.1f MiB   (target < %.0f MiB: %s)\n",
                "peak resident memory (server run)", peak, kTargetPeakMiB,
                peak < kTargetPeakMiB ? "met" : "not met");
    std::printf("  %-34s %8.1f MiB   (resident before the first half: %.1f MiB)\n",
                "peak resident memory (floor run)", floor_peak, resident_before);
    std::printf("  %-34s %8.1f MiB   (a process of its own, both halves)\n",
                "peak resident memory (terminal)", terminal.PeakMiB());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "day_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
