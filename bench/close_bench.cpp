// close_bench: two measurements, each beside its floor in the same run.
//
// Close: "/inspectionClose2" on started jobs (a new code per request) against the substitute
// terminal answering at once, on a migrated station database (embedded engine), at concurrency 1
// and 8. The floor is a bare client that posts the same close body to the same terminal and then
// runs the close's own updates (Jobs, Inspection) through the raw C API on the same database: the
// work that no close can avoid. Target at concurrency 1: p50 at most 1.5 times the floor's. Prints
// where a close's time goes, each part measured apart.
//
// Discovery: the "#TAVRIX_KLIENT" round trip to the UDP responder on loopback, beside a bare UDP
// echo on loopback. Target: p50 under 1 ms. Prints what dominates (the address look-up, the log
// lines).
//   close_bench [closes per run, default 300]
#include <Poco/JSON/Object.h>
#include <Poco/Net/DatagramSocket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/uBenchStation.h"
#include "bench/uBenchSupport.h"
#include "bench/uRawAttachment.h"
#include "comm/dmCommModul.h"
#include "config/uCommon.h"
#include "config/uNastaveni.h"
#include "db/dm_Firebird.h"
#include "db/uFBQuery.h"
#include "istp/uISTP.h"
#include "platform/uPlatform.h"
#include "platform/uTimer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTechnician = "CZ-T-3201-000001-000001";  // a technician of the demo data
constexpr int kLogLinesPerClose = 17;  // of a close of a started inspection without its record

void PrintRun(const char* what, const TRun& run) {
  std::printf("  %-36s p50 %7.3f ms  p99 %7.3f ms  %8.0f /s\n", what, run.Percentile(0.5),
              run.Percentile(0.99), run.PerSecond());
}

/// A new inspection code for each number.
std::string Code(int series, int i) {
  return "CZ-" + PadNumber(1000 + series * 10 + i / 10000, 4) + "-24-05-" + PadNumber(i % 10000, 4);
}

/// The floor's database half: the close's updates, each committed, on a raw attachment.
class TRawClose : public TRawAttachment {
 public:
  using TRawAttachment::TRawAttachment;

  void Close(const std::string& code) {
    Execute(
        "UPDATE Jobs SET inspectionStatus=4, finishDate=CURRENT_TIMESTAMP, duration="
        "CAST('1899-12-30 00:25:30' AS TIMESTAMP) WHERE protocolNumber='" +
        code + "' AND inspectionStatus<>4");
    Execute(
        "UPDATE Inspection SET inspectionStatus=4, finishDate=CURRENT_DATE, "
        "finishTime=CURRENT_TIME WHERE protocolNumber='" +
        code + "' AND inspectionStatus<>4");
  }
};

/// Started jobs and inspection records for codes [0, count) of a series, as the start leaves them.
void StartJobs(TFirebird& db, int series, int count) {
  for (int i = 0; i < count; ++i) {
    TFBQuery insert(db.Connection(0));
    insert.SQL.Add("INSERT INTO Jobs (id, sme, technician, protocolNumber, inspectionStatus,");
    insert.SQL.Add("beginDate, registrationNumber, vehicleMark) VALUES (:id, 0, 2,");
    insert.SQL.Add(":protocolNumber, 2, :beginDate, '5A2 3456', 'ŠKODA - OCTAVIA')");
    insert.ParamByName("protocolNumber").SetString(Code(series, i));
    insert.ParamByName("beginDate").SetTimestamp(Now());
    db.InsertWithNextID("Jobs", 0, insert);
  }
}

std::string CloseBody(const std::string& code) {
  Poco::JSON::Object json = NewISTPRequest();
  BuildCloseRequest(json, kTechnician, code);
  std::ostringstream text;
  json.stringify(text);
  return platform::Utf8ToAnsi(text.str());
}

TRun ServerCloses(TBenchStation& station, int series, int count, int threads) {
  StartJobs(station.Db(), series, count);
  return Measure(count, threads, [&](int i, int) {
    const std::string answer =
        Post(station.Port(), "/inspectionClose2",
             {{"technik", kTechnician}, {"protokol", Code(series, i)}, {"verzeApp", "13"}}, "", "");
    if (answer != "100/OK") throw std::runtime_error("close answered " + answer);
  });
}

TRun FloorCloses(TBenchStation& station, int series, int count, int threads) {
  StartJobs(station.Db(), series, count);
  const auto client = std::make_shared<TFBClient>(ClientLibrary());
  std::vector<std::unique_ptr<TRawClose>> closes;
  for (int t = 0; t < threads; ++t) {
    closes.push_back(std::make_unique<TRawClose>(client, station.Database()));
  }
  std::vector<std::string> bodies;
  for (int i = 0; i < count; ++i) bodies.push_back(CloseBody(Code(series, i)));
  return Measure(count, threads, [&](int i, int t) {
    Post(station.TerminalPort(), "/api/inspection/close", {}, bodies[i], "application/json");
    closes[t]->Close(Code(series, i));
  });
}

double CompareCloses(TBenchStation& station, int& series, int count, int threads,
                     const char* target) {
  constexpr int kRounds = 5;
  TRun server;
  TRun floor;
  for (int round = 0; round < kRounds; ++round) {
    Append(server, ServerCloses(station, series++, count / kRounds, threads));
    Append(floor, FloorCloses(station, series++, count / kRounds, threads));
  }
  std::printf(" concurrency %d\n", threads);
  PrintRun("/inspectionClose2", server);
  PrintRun("floor (terminal + raw updates)", floor);
  std::printf("  %-36s p50 %7.2f   %s\n", "ratio server / floor",
              server.Percentile(0.5) / floor.Percentile(0.5), target);
  return server.Percentile(0.5);
}

void Query(TFirebird& db, const std::string& sql, const std::string& code) {
  TFBQuery query(db.Connection(0));
  query.SQL.Add(sql);
  query.ParamByName("protokol").SetString(code);
  query.Open();
}

/// Where a close's time goes, each part measured apart at concurrency 1.
void CloseBreakdown(TBenchStation& station, int& series, int count, double server_p50) {
  const int s = series++;
  StartJobs(station.Db(), s, count);
  const std::string address = GetISTPAddress();
  const std::string log = Nastaveni.Slozka.LogPath + "bench.log";
  const double device_http =
      MedianOf(count, [&](int) { Post(station.Port(), "/ISTPTerminalRunning", {}, "", ""); });
  const double istp_http = MedianOf(count, [&](int i) {
    Poco::JSON::Object json = NewISTPRequest();
    BuildCloseRequest(json, kTechnician, Code(s, i));
    ISTPExchange(kISTPInspectionClose, address, json);
  });
  const double reads = MedianOf(count, [&](int i) {
    Query(station.Db(),
          "SELECT id FROM Jobs WHERE protocolNumber=:protokol AND "
          "(inspectionStatus=4 OR inspectionStatus=5)",
          Code(s, i));
    Query(station.Db(),
          "SELECT beginDate, finishDate, duration, inspectionStatus FROM Jobs"
          " WHERE protocolNumber=:protokol",
          Code(s, i));
    Query(station.Db(), "SELECT id FROM Inspection WHERE protocolNumber=:protokol", Code(s, i));
  });
  const double update = MedianOf(count, [&](int i) {
    TFBQuery query(station.Db().Connection(0));
    query.SQL.Add("UPDATE Jobs SET inspectionStatus=4, finishDate=:finishDate,");
    query.SQL.Add("duration=:duration WHERE protocolNumber=:protokol AND inspectionStatus<>4");
    query.ParamByName("finishDate").SetTimestamp(Now());
    query.ParamByName("duration").SetTimestamp(Poco::DateTime(1899, 12, 30));
    query.ParamByName("protokol").SetString(Code(s, i));
    query.ExecSQL();
  });
  const double logging = MedianOf(count, [&](int) {
    for (int line = 0; line < kLogLinesPerClose; ++line) {
      FileUtils->ToLog(log, " - doba trvání prohlídky: 00:25:30", true);
    }
  });
  const double parts = device_http + istp_http + reads + update + logging;
  std::printf(" where a close's time goes (p50 of each part alone, concurrency 1)\n");
  std::printf("  %-36s %7.3f ms\n", "device's HTTP exchange (empty route)", device_http);
  std::printf("  %-36s %7.3f ms\n", "ISTP-SC close exchange", istp_http);
  std::printf("  %-36s %7.3f ms\n", "reads (closed?, job, inspection)", reads);
  std::printf("  %-36s %7.3f ms\n", "Jobs update (own transaction)", update);
  std::printf("  %-36s %7.3f ms\n", "log lines", logging);
  std::printf("  %-36s %7.3f ms (server p50 %.3f ms)\n", "sum of the parts", parts, server_p50);
}

/// One datagram out and one back; throws when nothing comes back within a second.
double RoundTrip(Poco::Net::DatagramSocket& client, const std::string& text, std::uint16_t port) {
  static thread_local char buffer[2048];
  const auto start = Clock::now();
  client.sendTo(text.data(), static_cast<int>(text.size()),
                Poco::Net::SocketAddress("127.0.0.1", port));
  Poco::Net::SocketAddress from;
  client.receiveFrom(buffer, sizeof buffer, from);
  return Milliseconds(Clock::now() - start);
}

/// A bare echo on a loopback port of its own, for the floor.
class TEcho {
 public:
  TEcho() : socket_(Poco::Net::SocketAddress("127.0.0.1", 0)) {
    socket_.setReceiveTimeout(Poco::Timespan(0, 100 * 1000));
    thread_ = std::thread([this] {
      char buffer[2048];
      while (!stop_) {
        try {
          Poco::Net::SocketAddress from;
          const int length = socket_.receiveFrom(buffer, sizeof buffer, from);
          socket_.sendTo(buffer, length, from);
        } catch (const Poco::TimeoutException&) {
        }
      }
    });
  }
  ~TEcho() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t Port() const { return socket_.address().port(); }

 private:
  Poco::Net::DatagramSocket socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void Discovery(int count) {
  TEcho echo;
  Poco::Net::DatagramSocket client(Poco::Net::SocketAddress("127.0.0.1", 0));
  client.setReceiveTimeout(Poco::Timespan(1, 0));
  TRun server;
  TRun floor;
  for (int round = 0; round < 5; ++round) {
    Append(server, Measure(count, 1, [&](int, int) {
             RoundTrip(client, "#TAVRIX_KLIENT", Nastaveni.Server.Broadcast);
           }));
    Append(floor,
           Measure(count, 1, [&](int, int) { RoundTrip(client, "#TAVRIX_KLIENT", echo.Port()); }));
  }
  std::printf("Discovery round trip on loopback (%zu each)\n", server.ms.size());
  PrintRun("#TAVRIX_KLIENT -> #TAVRIX_SERVER:", server);
  PrintRun("floor (bare UDP echo)", floor);
  std::printf("  %-36s p50 %7.2f   target: server p50 under 1 ms (%s)\n", "ratio server / floor",
              server.Percentile(0.5) / floor.Percentile(0.5),
              server.Percentile(0.5) < 1.0 ? "met" : "NOT met");
  const double local_ip = MedianOf(count, [](int) { TCommModul::GetLocalIP(); });
  const double info = MedianOf(count, [](int) { GetServerInformation(); });
  const std::string log = Nastaveni.Slozka.LogPath + "bench-udp.log";
  const double logging = MedianOf(count, [&](int) {
    FileUtils->ToLog(log, "Přihlášení klienta z IP adresy: 127.0.0.1", true);
    FileUtils->ToLog(log, "Zpráva [127.0.0.1]: #TAVRIX_SERVER:10.0.0.1/8080/44001/12", true);
  });
  std::printf(" what a discovery answer costs (p50 of each part alone)\n");
  std::printf("  %-36s %7.3f ms\n", "GetLocalIP (name resolution)", local_ip);
  std::printf("  %-36s %7.3f ms\n", "GetServerInformation (all of it)", info);
  std::printf("  %-36s %7.3f ms\n", "two log lines", logging);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    TBenchStation station("CLOSE.FDB", true);
    // Slot 0 as the server holds it: a pool of attachments.
    station.UsePool(kRequestPoolBound);
    int series = 0;
    std::printf(
        "Close of started inspections (%d per run, substitute terminal answering at once)\n",
        count);
    const double p50 =
        CompareCloses(station, series, count, 1, "target: at most 1.5 at concurrency 1");
    CompareCloses(station, series, count, 8, "(for the record)");
    CloseBreakdown(station, series, std::min(count, 200), p50);
    Discovery(count);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "close_bench: %s\n", error.what());
    return 1;
  }
}
