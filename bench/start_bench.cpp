// start_bench: "/inspectionStart2" for new inspections (a new code per request) against the
// substitute terminal answering at once, on a migrated station database (embedded engine).
// Beside it, as the floor, a bare client that posts the same start body to the same terminal and
// then commits one single-row insert into Jobs through the raw C API on the same database: the
// work that no start can avoid. Prints, with slot 0 as one attachment (as before the pool) and
// as the server's pool of attachments, at concurrency 1, 8 and 32:
//   - p50/p99 and starts per second of both, and their ratios (targets with the pool: p50 at
//     concurrency 1 at most 1.5 times the floor's, starts per second at concurrency 8 at least half
//     the floor's);
//   - where a start's own time goes (the device's HTTP exchange, the ISTP-SC exchange, JSON, the
//     database statements, the log lines), each measured apart, and the database's share;
//   - with the pool, the same with 100,000 jobs in the table, its ratio to the empty table, and
//     what grows.
//   start_bench [starts per run, default 300]
//   start_bench --profile [starts]: only the server's starts with the pool at concurrency 1, for
//   a profiler to watch (perf record -g start_bench --profile 3000).
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/uBenchStation.h"
#include "bench/uBenchSupport.h"
#include "bench/uRawAttachment.h"
#include "config/uCommon.h"
#include "config/uNastaveni.h"
#include "db/dm_Firebird.h"
#include "db/uFBQuery.h"
#include "istp/uISTP.h"
#include "platform/uPlatform.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTechnician = "CZ-T-3201-000001-000001";  // a technician of the demo data
constexpr int kLogLinesPerStart = 31;                           // of a start by a known technician
constexpr int kFilledJobs = 100000;

/// A new inspection code for each number (station and serial number vary).
std::string Code(int series, int i) {
  return "CZ-" + PadNumber(1000 + series * 100 + i / 10000, 4) + "-24-05-" +
         PadNumber(i % 10000, 4);
}

/// The floor's database half: one insert into Jobs, committed, on a raw attachment of its own.
class TRawInsert : public TRawAttachment {
 public:
  using TRawAttachment::TRawAttachment;

  void Insert(int id, const std::string& code) {
    Execute(
        "INSERT INTO Jobs (id, sme, technician, protocolNumber, inspectionStatus, beginDate,"
        " registrationNumber, vehicleMark) VALUES (" +
        std::to_string(id) + ", 0, 2, '" + code + "', 2, CURRENT_TIMESTAMP, '5A2 3456', 'x')");
  }
};

/// The start body that the server posts for `code`, in the station's code page.
std::string StartBody(const std::string& code) {
  Poco::JSON::Object json = NewISTPRequest();
  BuildStartRequest(json, kTechnician, code);
  std::ostringstream text;
  json.stringify(text);
  return platform::Utf8ToAnsi(text.str());
}

TRun ServerStarts(TBenchStation& station, int series, int count, int threads) {
  return Measure(count, threads, [&](int i, int) {
    const std::string answer =
        Post(station.Port(), "/inspectionStart2",
             {{"technik", kTechnician}, {"protokol", Code(series, i)}, {"verzeApp", "13"}}, "", "");
    if (answer.rfind("100/", 0) != 0) throw std::runtime_error("start answered " + answer);
  });
}

TRun FloorStarts(TBenchStation& station, int series, int count, int threads) {
  const auto client = std::make_shared<TFBClient>(ClientLibrary());
  std::vector<std::unique_ptr<TRawInsert>> inserts;
  for (int t = 0; t < threads; ++t) {
    inserts.push_back(std::make_unique<TRawInsert>(client, station.Database()));
  }
  std::vector<std::string> bodies;
  for (int i = 0; i < count; ++i) bodies.push_back(StartBody(Code(series, i)));
  return Measure(count, threads, [&](int i, int t) {
    Post(station.TerminalPort(), "/api/inspection/start", {}, bodies[i], "application/json");
    inserts[t]->Insert(5000000 + series * 100000 + i, Code(series, i));
  });
}

void PrintRun(const char* what, const TRun& run) {
  std::printf("  %-34s p50 %7.2f ms  p99 %7.2f ms  %8.0f starts/s\n", what, run.Percentile(0.5),
              run.Percentile(0.99), run.PerSecond());
}

/// Server and floor at one concurrency, in alternating rounds so that both meet the same load
/// of the machine; gives the server's p50.
double Compare(TBenchStation& station, int& series, int count, int threads, const char* target) {
  constexpr int kRounds = 5;
  TRun server;
  TRun floor;
  for (int round = 0; round < kRounds; ++round) {
    Append(server, ServerStarts(station, series++, count / kRounds, threads));
    Append(floor, FloorStarts(station, series++, count / kRounds, threads));
  }
  std::printf(" concurrency %d\n", threads);
  PrintRun("/inspectionStart2", server);
  PrintRun("floor (terminal + raw insert)", floor);
  std::printf("  %-34s p50 %7.2f  starts/s %5.2f   %s\n", "ratio server / floor",
              server.Percentile(0.5) / floor.Percentile(0.5),
              server.PerSecond() / floor.PerSecond(), target);
  return server.Percentile(0.5);
}

/// The step that finds a started job of a code (the look-up by protocol number).
void LookUpJob(TFirebird& db, const std::string& code) {
  TFBQuery query(db.Connection(0));
  query.SQL.Add("SELECT j.beginDate, j.registrationNumber, j.vehicleMark, u.firstName,");
  query.SQL.Add("u.lastName, j.pb, j.zb, j.vin1, j.sv, j.tch, j.vinp, j.vin2, j.vin3, j.tp1,");
  query.SQL.Add("j.tp2, j.tp3, j.tp4, u.technicianCode FROM Jobs j, User_ u");
  query.SQL.Add("WHERE j.technician=u.id AND protocolNumber=:protocolNumber");
  query.SQL.Add("AND j.inspectionStatus=:zahajena");
  query.ParamByName("protocolNumber").SetString(code);
  query.ParamByName("zahajena").SetInteger(2);
  query.Open();
}

/// The technician's row, as the handler finds a known technician.
void FindTechnician(TFirebird& db) {
  TFBQuery user(db.Connection(0));
  user.SQL.Add("SELECT * FROM User_ WHERE platne=1");
  user.SQL.Add("AND technicianCode=:kodTechnika");
  user.ParamByName("kodTechnika").SetString(kTechnician);
  user.Open();
}

/// The job's row, as the handler inserts it.
void InsertJob(TFirebird& db, const std::string& code) {
  TFBQuery insert(db.Connection(0));
  insert.SQL.Add("INSERT INTO Jobs");
  insert.SQL.Add("(id, sme, technician, protocolNumber, inspectionStatus, beginDate,");
  insert.SQL.Add("registrationNumber, vehicleMark) VALUES (:id, 0, :technician,");
  insert.SQL.Add(":protocolNumber, :inspectionStatus, :beginDate, :registrationNumber,");
  insert.SQL.Add(":vehicleMark)");
  insert.ParamByName("technician").SetInteger(2);
  insert.ParamByName("protocolNumber").SetString(code);
  insert.ParamByName("inspectionStatus").SetInteger(2);
  insert.ParamByName("beginDate").SetTimestamp(Now());
  insert.ParamByName("registrationNumber").SetString("5A2 3456");
  insert.ParamByName("vehicleMark").SetString("ŠKODA - OCTAVIA");
  db.InsertWithNextID("Jobs", 0, insert);
}

/// Where a start's time goes, each part measured apart at concurrency 1.
void Breakdown(TBenchStation& station, int& series, int count, double server_p50) {
  const int s = series++;
  const std::string answer_text = Post(station.TerminalPort(), "/api/inspection/start", {},
                                       StartBody(Code(s, 0)), "application/json");
  const std::string address = GetISTPAddress();
  const std::string log = Nastaveni.Slozka.LogPath + "bench.log";
  const double device_http =
      MedianOf(count, [&](int) { Post(station.Port(), "/ISTPTerminalRunning", {}, "", ""); });
  const double istp_http = MedianOf(count, [&](int i) {
    Poco::JSON::Object json = NewISTPRequest();
    BuildStartRequest(json, kTechnician, Code(s, i));
    ISTPExchange(kISTPInspectionStart, address, json);
  });
  const double json = MedianOf(count, [&](int i) {
    Poco::JSON::Object request = NewISTPRequest();
    BuildStartRequest(request, kTechnician, Code(s, i));
    std::ostringstream text;
    request.stringify(text);
    ParseStartResponse(answer_text);
  });
  const double lookup = MedianOf(count, [&](int i) { LookUpJob(station.Db(), Code(s, i)); });
  const double technician = MedianOf(count, [&](int) { FindTechnician(station.Db()); });
  const double insert = MedianOf(count, [&](int i) { InsertJob(station.Db(), Code(s, i)); });
  const double logging = MedianOf(count, [&](int) {
    for (int line = 0; line < kLogLinesPerStart; ++line) {
      FileUtils->ToLog(log, " - značka a typ vozidla  : ŠKODA - OCTAVIA", true);
    }
  });
  std::printf(" where a start's time goes (concurrency 1, medians of the parts measured apart)\n");
  std::printf("  device HTTP exchange (a route doing nothing) %7.2f ms\n", device_http);
  std::printf("  ISTP-SC exchange, fresh client (incl. JSON)  %7.2f ms\n", istp_http);
  std::printf("  JSON: build, write, parse the answer         %7.2f ms\n", json);
  std::printf("  database: look-up of the code's job          %7.2f ms\n", lookup);
  std::printf("            the technician's row               %7.2f ms\n", technician);
  std::printf("            the job's insert                   %7.2f ms\n", insert);
  std::printf("  logging: %d lines, file opened per line      %7.2f ms\n", kLogLinesPerStart,
              logging);
  std::printf("  sum (JSON counted once)                      %7.2f ms   p50 of a start %.2f ms\n",
              device_http + istp_http + lookup + technician + insert + logging, server_p50);
  std::printf("  database's share of a start's p50            %6.1f %%\n",
              100 * (lookup + technician + insert) / server_p50);
}

/// Fills Jobs with closed jobs of other codes, on the server's side in one transaction.
void FillJobs(TFirebird& db, int rows) {
  TFBQuery query(db.Connection(0));
  query.SetParamCheck(false);
  query.SQL.Add(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= " + std::to_string(rows) +
      ") DO BEGIN INSERT INTO Jobs (id, sme, technician, protocolNumber,"
      " inspectionStatus, beginDate, registrationNumber, vehicleMark) VALUES"
      " (1000000 + :i, 0, 2, 'H-' || :i, 4, CURRENT_TIMESTAMP, '1A1 1111', 'x');"
      " i = i + 1; END END");
  query.ExecSQL();
}

bool ProtocolNumberIndexed(TFirebird& db) {
  TFBQuery query(db.Connection(0));
  query.SQL.Add("SELECT COUNT(*) FROM RDB$INDEX_SEGMENTS s JOIN RDB$INDICES i");
  query.SQL.Add("ON i.RDB$INDEX_NAME=s.RDB$INDEX_NAME WHERE i.RDB$RELATION_NAME='JOBS'");
  query.SQL.Add("AND s.RDB$FIELD_NAME='PROTOCOLNUMBER' AND s.RDB$FIELD_POSITION=0");
  query.Open();
  return query.Field(0).AsInteger() > 0;
}

int CountJobs(TFirebird& db) {
  TFBQuery query(db.Connection(0));
  query.SQL.Add("SELECT COUNT(*) FROM Jobs");
  query.Open();
  return query.Field(0).AsInteger();
}

}  // namespace

int main(int argc, char** argv) {
  const bool profile = argc > 1 && std::string(argv[1]) == "--profile";
  const int count_argument = profile ? 2 : 1;
  const int count = argc > count_argument ? std::max(20, std::atoi(argv[count_argument])) : 300;
  try {
    TBenchStation station("START.FDB");
    TTerminalScript script;
    script.Inspection = {"5A2 3456", "ŠKODA", "OCTAVIA", 1200000, {{"PB", "Předoboční", true}}, {}};
    station.Terminal().SetDefaultScript(script);
    int series = 0;
    if (profile) {
      station.UsePool(kRequestPoolBound);
      ServerStarts(station, series++, 20, 1);
      PrintRun("/inspectionStart2", ServerStarts(station, series++, count, 1));
      return 0;
    }
    std::printf(
        "start_bench: %d new inspections per run, terminal answering at once, "
        "embedded Firebird\n",
        count);
    std::printf("Jobs holding %d rows\n", CountJobs(station.Db()));
    double lookup_empty = 0;
    double empty_c1 = 0;
    double empty_c8 = 0;
    for (const int bound : {1, kRequestPoolBound}) {
      station.UsePool(bound);
      std::printf("\nslot 0 %s\n", bound == 1 ? "as one attachment shared by every thread (before)"
                                              : "as a pool of attachments (now)");
      // A few starts first, so that connections, caches and the log folders exist.
      ServerStarts(station, series++, 20, 1);
      const bool pool = bound > 1;
      empty_c1 = Compare(station, series, count, 1, pool ? "(target: p50 <= 1.50)" : "");
      empty_c8 = Compare(station, series, count, 8, pool ? "(target: starts/s >= 0.50)" : "");
      Compare(station, series, count, 32, "");
      Breakdown(station, series, count, empty_c1);
      lookup_empty = MedianOf(count, [&](int i) { LookUpJob(station.Db(), Code(series, i)); });
    }

    FillJobs(station.Db(), kFilledJobs);
    std::printf("\nJobs holding %d rows\n", CountJobs(station.Db()));
    const double full_c1 = Compare(station, series, count, 1, "");
    const double full_c8 = Compare(station, series, count, 8, "");
    const double lookup_full =
        MedianOf(count, [&](int i) { LookUpJob(station.Db(), Code(series, i)); });
    std::printf(" ratio to the emptier table: p50 at concurrency 1 %.2f, at concurrency 8 %.2f\n",
                full_c1 / empty_c1, full_c8 / empty_c8);
    std::printf(
        " look-up of a job by protocol number: %.3f ms before, %.3f ms now "
        "(index on Jobs.protocolNumber: %s)\n",
        lookup_empty, lookup_full, ProtocolNumberIndexed(station.Db()) ? "yes" : "no");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "start_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
