// A station for the start tests: its own folder and settings, a migrated Firebird database on
// slot 0 of the global TFirebird, the substitute terminal on 127.0.0.1 and a listening server.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/uFileUtils.h"
#include "db/dm_Firebird.h"
#include "tests/support/TestStation.h"
#include "tests/web/WebTestSupport.h"
#include "tools/uSubstituteTerminal.h"
#include "web/WebServer.h"

namespace starttest {

// Codes of the demo data (db/schema/demo_data.sql) and codes that it does not know.
inline constexpr const char* kNovak = "CZ-T-3201-000001-000001";    // Jan Novák, User_ 2
inline constexpr const char* kSvoboda = "CZ-T-3201-000002-000002";  // Petr Svoboda, User_ 3
inline constexpr const char* kUnknownTechnician = "CZ-T-3201-000099-000099";
inline constexpr const char* kInspection = "CZ-3201-24-05-0001";
inline constexpr const char* kMeasurement = "CZ-123456-24-05-0001";     // emission station
inline constexpr const char* kStkMeasurement = "CZ-003201-24-05-0001";  // at the STK station

/// The database file: base schema and demo data, migrated to 30/15/2. Made once for this test
/// program and kept; tests copy it.
const std::string& MigratedDatabase();

/// An inspection start that ISTP-SC accepts: "ŠKODA" "OCTAVIA" "5A2 3456", 20 min., photos.
TTerminalScript InspectionScript();
/// A measurement whose data the demo data knows: mechanic "Dvořák Karel" with his code, a car
/// of type "Osobní automobil", category "M1", make "ŠKODA", model "OCTAVIA", fuel "BA".
TTerminalScript MeasurementScript();

/// What the start routes answer.
using TStartAnswer = webtest::TAnswer;

/// The station, its database, the terminal and the server; the globals Nastaveni, FileUtils
/// and Firebird point at this station while a test runs.
class StartTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// POSTs a start with the header fields "technik", "protokol" and "verzeApp".
  TStartAnswer Start(const std::string& technik, const std::string& protokol,
                     const std::string& verze_app = "13",
                     const std::string& path = "/inspectionStart2");

  /// The ISTP settings point at `port` of 127.0.0.1.
  void UseTerminalPort(std::uint16_t port);

  /// The rows of a selection, each row's fields as text joined by "|" (NULL as "NULL").
  std::vector<std::string> Rows(const std::string& sql);
  int Integer(const std::string& sql);
  void Exec(const std::string& sql);

  /// The bytes of a log file named in the system's form; empty when there is none.
  std::string ReadLog(const std::string& file_name) const;
  std::string InspectionLog(const std::string& code, const std::string& year_month) const;
  std::string ErrorLog() const;
  /// The requests the terminal received on `path`, oldest first.
  std::vector<TTerminalRequest> TerminalRequests(const std::string& path) const;

  /// Nastaveni.Verze.InspectionStart while the server runs; set before SetUp.
  bool inspection_start_setting_ = true;
  testsupport::TTestStation station_;
  std::unique_ptr<TFileUtils> log_writer_;
  std::unique_ptr<TFirebird> firebird_;
  TSubstituteTerminal terminal_;
  THTTPServerBridge bridge_{WebModuleService()};
  std::uint16_t port_ = 0;
};

/// Checks a log byte for byte: each expected line (UTF-8) is the file's line in Windows-1250
/// after a time stamp "dd.mm.yyyy hh:nn:ss ", and an empty expected line is an empty line
/// without a stamp. Lines end with CR LF.
void ExpectLogLines(const std::string& log_bytes, const std::vector<std::string>& expected);

/// The value of a member of a JSON object text in Windows-1250, as UTF-8 text; throws when the
/// text is not a JSON object.
std::string JsonMember(const std::string& json, const std::string& name);

}  // namespace starttest
