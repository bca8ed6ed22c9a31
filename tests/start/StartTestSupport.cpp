/*
 * Builds a whole station around a start test: settings, log writer, database, substitute terminal
 * and listening server. A migrated database is kept in the build tree and copied into the station
 * folder, so a test changes only its own copy. SetUp points the process-wide Nastaveni, FileUtils
 * and Firebird at objects the fixture owns before the server starts, and TearDown clears the two
 * pointers after the server has stopped. Tests then post a start and look at its traces through
 * queries, recorded terminal requests and raw log bytes.
 */
#include "tests/start/StartTestSupport.h"

#include <Poco/File.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Path.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "config/uNastaveni.h"
#include "db/uFBQuery.h"
#include "platform/uPlatform.h"
#include "tests/support/TestDatabase.h"
#include "tools/uStationDatabase.h"
#include "upgrade/uUpgradeEngine.h"

namespace starttest {

using testsupport::OpenEmbedded;

namespace {

// A file that cannot be opened gives an empty string, not an error; ReadLog relies on this for a
// log that was never written.
std::string ReadFile(const std::string& native_path) {
  std::ifstream file(native_path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Each '0' in the shape stands for one digit and the other characters must match exactly. Only the
// form counts: "99.99.9999 99:99:99 " passes, while "1.5.2024 8:30:00 " fails.
bool IsTimeStamp(const std::string& line) {
  static const std::string kShape = "00.00.0000 00:00:00 ";
  if (line.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char c = line[i];
    // The cast matters for Windows-1250 letters: where char is signed they are negative, and
    // isdigit is undefined for such values.
    if (kShape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(c)) : c != kShape[i]) {
      return false;
    }
  }
  return true;
}

/// Names the migrated database of this test program and these schema scripts: a rebuilt program
/// (new migration steps) or a changed script gives a new name.
std::string DatabaseKey() {
  const Poco::File program("/proc/self/exe");
  std::string identity = std::to_string(program.getLastModified().epochMicroseconds()) + "/" +
                         std::to_string(program.getSize());
  for (const char* script : {"/base_v0.sql", "/demo_data.sql"}) {
    identity += ReadFile(std::string(TAVRIX_SCHEMA_DIR) + script);
  }
  // A hash that differs between runs costs no more than another migration, because the name is
  // only looked up, never decoded.
  return std::to_string(std::hash<std::string>{}(identity));
}

/// Makes the migrated database at `path` through a folder of its own beside it, so that test
/// processes running at the same time never see half of it.
void MakeMigratedDatabase(const std::string& path) {
  // Lying beside the target keeps the later rename within one file system. mkdtemp overwrites the
  // six X in place, so `folder` holds the real name afterwards.
  std::string folder = Poco::Path(path).parent().toString() + "making-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) throw std::runtime_error("cannot create " + folder);
  const std::string database = folder + "/migrated.fdb";
  stationdb::CreateStationDatabase(database, true);
  // The temporary stream closes at the end of this statement, so the digest file is complete
  // before UpgradeDB gets the folder.
  std::ofstream(folder + "/" + upgrade::kPasswordDigestFile) << std::string(32, 'A');
  upgrade::TQuietObserver observer;
  // The temporary database module lives until this statement ends and is destroyed before the file
  // is renamed.
  const upgrade::TUpgradeResult result =
      upgrade::UpgradeDB(*OpenEmbedded(database), observer, folder + "/");
  // Throwing before the rename leaves nothing under the final name, so a later run tries the
  // migration again.
  if (!result.ok) throw std::runtime_error("the database did not migrate: " + result.error);
  Poco::File(database).renameTo(path);
  Poco::File(folder).remove(true);
}

}  // namespace

// The static is initialised once per process. If making the database throws, it stays
// uninitialised and the next call starts over.
const std::string& MigratedDatabase() {
  // Kept in the build tree: every test runs in a process of its own under ctest.
  static const std::string path = [] {
    const std::string folder = std::string(TAVRIX_START_DATABASE_DIR) + "/";
    Poco::File(folder).createDirectories();
    const std::string name = "migrated-" + DatabaseKey() + ".fdb";
    // A file under this name is complete, because it gets the name only by the rename at the end
    // of MakeMigratedDatabase.
    if (!Poco::File(folder + name).exists()) {
      MakeMigratedDatabase(folder + name);
      std::vector<std::string> files;
      Poco::File(folder).list(files);
      for (const std::string& file : files) {
        // Drops databases of other keys, which would otherwise pile up with each rebuild. Folders
        // named "making-" do not match, so another process keeps its unfinished work.
        if (file != name && file.rfind("migrated-", 0) == 0) Poco::File(folder + file).remove();
      }
    }
    return folder + name;
  }();
  return path;
}

TTerminalScript InspectionScript() {
  TTerminalScript script;
  script.Inspection.RegistrationPlate = "5A2 3456";
  script.Inspection.Mark = "ŠKODA";
  script.Inspection.MarkType = "OCTAVIA";
  // 1 259 999 ms, one millisecond short of 21 minutes: dropping the started minute gives 20,
  // rounding would give 21.
  script.Inspection.MinDurationMillis = 20 * 60000 + 59999;
  script.Inspection.Photos = {{"PB", "Předoboční pohled", true}, {"TCH", "Tachometr", false}};
  return script;
}

TTerminalScript MeasurementScript() {
  TTerminalScript script;
  RMeasurementInfoResponse& measurement = script.Measurement;
  measurement.IsXmlRequired = true;
  measurement.CisloProtokolu = "EP-2024-000123";
  measurement.CisloMechanika = "CZ-M-123456-000003";
  measurement.JmenoMechanika = "Dvořák Karel";
  measurement.DruhMereni = "Pravidelné měření";
  measurement.EmisniSystem = "Řízený s OBD";
  measurement.PalivoZakladni = "BA";
  // The values are taken by position, so their order must follow the vehicle type's own.
  measurement.Vozidlo = {"TMBJJ7NE0J0123456",
                         "2SC4567",
                         "ŠKODA",
                         "OCTAVIA",
                         "Osobní automobil",
                         "M1",
                         "CHPA",
                         "CHP123456",
                         2018,
                         Poco::DateTime(2018, 3, 15)};
  measurement.MericiPristroje = {{"Emitron", "EA 400", "3.2.1"}};
  measurement.IsPhotoRequired = false;
  return script;
}

void StartTest::SetUp() {
  // Starts from default settings, so that nothing set by an earlier test in the same process
  // carries over.
  Nastaveni = TNastaveni{};
  Nastaveni.Slozka = StationFolders(station_.Folder());
  Nastaveni.Verze.InspectionStart = inspection_start_setting_;
  // The start of the library makes the log folder.
  Poco::File(platform::NativePath(Nastaveni.Slozka.ServerLogPath)).createDirectories();
  // log_writer_ owns the writer; the global FileUtils only borrows it until TearDown.
  log_writer_ = std::make_unique<TFileUtils>(Nastaveni.Slozka.ServerLogPath + "server.log");
  FileUtils = log_writer_.get();

  const std::string database = station_.PathOf("TAVRIX.FDB");
  Poco::File(MigratedDatabase()).copyTo(database);
  firebird_ = OpenEmbedded(database, kRequestPoolBound);
  Firebird = firebird_.get();

  terminal_.Start(0);
  // The terminal's port is read after its start, and the settings must name it before a start
  // request reaches the server.
  UseTerminalPort(terminal_.Port());
  port_ = testsupport::FreeTcpPort();
  Nastaveni.Server.Port = port_;
  // Every device of these tests posts from 127.0.0.1; at a station each tablet has its own
  // address, so one address may have as many bodies in reception as the handlers take.
  THTTPLimits limits = THTTPLimits::Defaults();
  limits.max_bodies_per_address = limits.max_requests;
  bridge_.SetLimits(limits);
  // A failed start of the server is fatal here: the test body is skipped, but TearDown still runs.
  ASSERT_TRUE(bridge_.Start(port_));
}

// The server stops first, since its handlers use the terminal, the database and the log. The
// global Firebird is cleared before its owner is reset, so it does not dangle. station_ is
// declared before the other objects and therefore destroyed after them, which keeps the folder
// until they are gone.
void StartTest::TearDown() {
  bridge_.Stop();
  terminal_.Stop();
  Firebird = nullptr;
  firebird_.reset();
  FileUtils = nullptr;
}

void StartTest::UseTerminalPort(std::uint16_t port) {
  TISTPSetup istp;
  istp.Protocol = "http";
  istp.Host = "127.0.0.1";
  istp.Port = port;
  istp.DeviceToken = "0F1E2D3C";
  SetISTPSettings(istp);
}

TStartAnswer StartTest::Start(const std::string& technik, const std::string& protokol,
                              const std::string& verze_app, const std::string& path) {
  return webtest::SendHeaders(
      port_, "POST", path, {{"technik", technik}, {"protokol", protokol}, {"verzeApp", verze_app}});
}

// A row of 2, NULL and "Jan" becomes "2|NULL|Jan"; no rows give an empty vector. A text field
// holding "NULL" looks the same as a null one.
std::vector<std::string> StartTest::Rows(const std::string& sql) {
  TFBQuery query(firebird_->Connection());
  query.SQL.Add(sql);
  std::vector<std::string> rows;
  for (query.Open(); !query.Eof(); query.Next()) {
    std::string row;
    for (int i = 0; i < query.FieldCount(); ++i) {
      row += (i > 0 ? "|" : "") + (query.Field(i).IsNull() ? "NULL" : query.Field(i).AsString());
    }
    rows.push_back(row);
  }
  return rows;
}

// Reads the first field without checking for a row, so the selection must return one, as COUNT(*)
// does.
int StartTest::Integer(const std::string& sql) {
  TFBQuery query(firebird_->Connection());
  query.SQL.Add(sql);
  query.Open();
  return query.Field(0).AsInteger();
}

void StartTest::Exec(const std::string& sql) {
  TFBQuery query(firebird_->Connection());
  query.SQL.Add(sql);
  query.ExecSQL();
}

std::string StartTest::ReadLog(const std::string& file_name) const {
  return ReadFile(platform::NativePath(file_name));
}

// The log lies in a folder per month, joined with a backslash as in the settings; ReadLog turns
// the name into a native path.
std::string StartTest::InspectionLog(const std::string& code, const std::string& year_month) const {
  return ReadLog(Nastaveni.Slozka.LogPath + year_month + "\\" + code + ".log");
}

std::string StartTest::ErrorLog() const {
  return ReadLog(Nastaveni.Slozka.LogPath + "-Chyby-.log");
}

std::vector<TTerminalRequest> StartTest::TerminalRequests(const std::string& path) const {
  std::vector<TTerminalRequest> found;
  for (const TTerminalRequest& request : terminal_.Requests()) {
    if (request.Path == path) found.push_back(request);
  }
  return found;
}

// Splits at CR LF and then compares line by line. For "\r\n01.05.2024 08:30:00 Start\r\n" the
// lines are an empty one and the stamped one, and `start` ends at 29, the length of the log. Bytes
// left after the last CR LF make the two differ. An empty log matches an empty list.
void ExpectLogLines(const std::string& log_bytes, const std::vector<std::string>& expected) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = log_bytes.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    lines.push_back(log_bytes.substr(start, end - start));
  }
  EXPECT_EQ(start, log_bytes.size()) << "the log does not end with CR LF";
  // Leaves this function when the counts differ, so the loop below cannot index past `expected`;
  // the calling test goes on.
  ASSERT_EQ(lines.size(), expected.size()) << platform::AnsiToUtf8(log_bytes);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string wanted = platform::Utf8ToAnsi(expected[i]);
    if (expected[i].empty()) {
      EXPECT_EQ(lines[i], "") << "line " << i + 1;
      continue;
    }
    const bool stamped = IsTimeStamp(lines[i]);
    // The stamp takes 20 characters: 10 for the date, 8 for the time and two spaces.
    const std::string text = stamped ? lines[i].substr(20) : lines[i];
    EXPECT_TRUE(stamped && text == wanted)
        << "line " << i + 1 << ": \"" << platform::AnsiToUtf8(lines[i]) << "\", expected \""
        << expected[i] << "\" after a time stamp";
  }
}

// The parser expects UTF-8, so the text is converted before parsing. Values that are not strings
// come back as text, for example 13 as "13".
std::string JsonMember(const std::string& json, const std::string& name) {
  const Poco::Dynamic::Var parsed = Poco::JSON::Parser().parse(platform::AnsiToUtf8(json));
  return parsed.extract<Poco::JSON::Object::Ptr>()->get(name).toString();
}

}  // namespace starttest
