// The export of finished inspections for CIS on a migrated database, with a stand-in exchange.
#include <Poco/File.h>
#include <Poco/TemporaryFile.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "comm/dmCommModul.h"
#include "config/uNastaveni.h"
#include "db/dm_Firebird.h"
#include "db/uFBQuery.h"
#include "platform/uPlatform.h"
#include "platform/uTimer.h"
#include "tests/start/StartTestSupport.h"
#include "tests/support/TestStation.h"
#include "tools/uStationDatabase.h"

namespace {

// 100 bytes of a JPEG's beginning: two Base64 lines.
constexpr const char* kPhotoHex =
    "FFD8FFE000104A46494600010100000100010000FFDB004300080606070605080707070909080A0C140D0C0B0B0C"
    "1912130F141D1A1F1E1D1A1C1C20242E2720222C231C1C2837292C30313434341F27393D38323C2E333432FFC0"
    "000B080001000101";

/// Finished inspection 9001 with ADR, two notes, two defects, a PB photo and design -1; finished
/// inspection 9002 without ADR and with nulls and a forbidden character; 9003 lacks its vehicle
/// and 9004 is still open, so neither is selected.
std::string TestRows() {
  // The std::string around the first literals makes the later + a string concatenation, which two
  // plain literals do not allow. Status 4 marks a finished inspection and 2 an open one, and
  // TRANSFER 0 means not yet sent. The rows for design -1 and ADR 0 use UPDATE OR INSERT because
  // the script must work whether or not the migrated database already has them. Inspection 9002
  // points to ADR 0 and so gets no adr element. ASCII_CHAR(1) is a control character that XML 1.0
  // does not allow.
  return std::string(
             "INSERT INTO CUSTOMER (ID, VEHICLEOWNER, FIRSTNAME, LASTNAME, TITLE, STREET, CITY, "
             "POSTCODE, ICO) VALUES (9001, 1, 'Jan', 'Dvořák & syn', 'Ing.', 'Dlouhá \"5\"', "
             "'Brno', '60200', '12345678');\n"
             "INSERT INTO CUSTOMER (ID, VEHICLEOWNER, FIRSTNAME) VALUES (9002, 0, 'A' || "
             "ASCII_CHAR(1) || 'B');\n"
             "INSERT INTO VEHICLECATEGORY (ID, CODE) VALUES (9001, 'M1');\n"
             "INSERT INTO VEHICLETYPE (ID, CODE, MAXVALIDITYPERIOD) VALUES (9001, 'OA', 48);\n"
             "INSERT INTO VEHICLEMARK (ID, NAME) VALUES (9001, 'ŠKODA');\n"
             "INSERT INTO VEHICLEMARKTYPE (ID, TYPE_) VALUES (9001, 'OCTAVIA <combi>');\n"
             "UPDATE OR INSERT INTO VEHICLEDESIGN (ID, NAME) VALUES (-1, 'neuvedeno') MATCHING "
             "(ID);\n"
             "INSERT INTO VEHICLEDESIGN (ID, NAME) VALUES (9001, 'AC KOMBI');\n"
             "INSERT INTO VEHICLECOLOR (ID, NAME) VALUES (9001, 'bílá');\n"
             "INSERT INTO VEHICLECOUNTRY (ID, NAME) VALUES (9001, 'CZ');\n"
             "INSERT INTO VEHICLE (ID, TYPE_, CATEGORY, DESIGN, MARK, MARKTYPE, COLOR, COLORNOTE, "
             "COUNTRY, VIN, ENGINETYPE, REGISTRATIONDATE, REGISTRATIONNUMBER, "
             "REGISTRATIONCERTIFICATENO) VALUES (9001, 9001, 9001, -1, 9001, 9001, 9001, "
             "'metalíza', "
             "9001, 'TMBJJ7NE0J0123456', 'CHPA', '2018-03-01', '5A2 3456', 'UAA123456');\n"
             "INSERT INTO VEHICLE (ID, TYPE_, CATEGORY, DESIGN, MARK, MARKTYPE, COLOR, COUNTRY) "
             "VALUES (9002, 9001, 9001, 9001, 9001, 9001, 9001, 9001);\n"
             "INSERT INTO USER_ (ID, FIRSTNAME, LASTNAME, CERTIFICATENUMBER, CERTIFICATENUMBERADR) "
             "VALUES (9001, 'Petr', 'Svoboda', 'T-123', 'ADR-9');\n"
             "INSERT INTO TECHINSPECTIONTYPE (ID, CODEVR, CODETYPE) VALUES (9001, 'P', 'A');\n"
             "INSERT INTO TECHINSPECTIONRANGE (ID) VALUES (9001);\n"
             "INSERT INTO TECHINSPECTIONRESULTRATE (ID, CODE) VALUES (9001, 'A');\n"
             "INSERT INTO EMISSION (ID, EMISSIONNUMBER, EMISSIONDATE, EMISSIONPROTOCOLNUMBER, "
             "EMISSIONPROTOCOLSTICKERNUMBER) VALUES (9001, 'E-1', '2026-12-01', 'EP-1', 'S-1');\n"
             "INSERT INTO EMISSION (ID) VALUES (9002);\n"
             "INSERT INTO ADR (ID, CISTERNCODE, ADRCERTIFICATE, PERIODICINSPECTION, "
             "INTERPERIODICINSPECTION) VALUES (9001, 'L4BN', 'ADR-77', '2027-01-31', NULL);\n"
             "UPDATE OR INSERT INTO ADR (ID) VALUES (0) MATCHING (ID);\n"
             "INSERT INTO INSPECTION (ID, PROTOCOLNUMBER, INSPECTIONCODE, CUSTOMER, VEHICLE, "
             "KMSTAFF, "
             "BEGINDATE, FINISHDATE, TECHNICIANUSER, NEXTINSPECTIONDATE, LABEL, INSPECTIONTYPE, "
             "INSPECTIONRANGE, RESULTRATE, EMISSION, ADR, INSPECTIONSTATUS, TRANSFER, PB, PB_IMG) "
             "VALUES (9001, 'CZ-3201-26-12-0001', 'CZ-3201-26-12-0001', 9001, 9001, 123456, "
             "'2026-12-16 08:30:00', '2026-12-16', 9001, '2028-12-15', 1, 9001, 9001, 9001, 9001, "
             "9001, 4, 0, 1, x'") +
         kPhotoHex +
         "');\n"
         "INSERT INTO INSPECTION (ID, PROTOCOLNUMBER, INSPECTIONCODE, CUSTOMER, VEHICLE, "
         "TECHNICIANUSER, INSPECTIONTYPE, INSPECTIONRANGE, RESULTRATE, EMISSION, ADR, "
         "INSPECTIONSTATUS, TRANSFER) VALUES (9002, 'CZ-3201-26-12-0002', 'CZ-3201-26-12-0002', "
         "9002, 9002, 9001, 9001, 9001, 9001, 9002, 0, 4, 0);\n"
         "INSERT INTO INSPECTION (ID, PROTOCOLNUMBER, CUSTOMER, VEHICLE, TECHNICIANUSER, "
         "INSPECTIONTYPE, INSPECTIONRANGE, RESULTRATE, EMISSION, ADR, INSPECTIONSTATUS, TRANSFER) "
         "VALUES (9003, 'CZ-3201-26-12-0003', 9001, 9999, 9001, 9001, 9001, 9001, 9001, 0, 4, 0);\n"
         "INSERT INTO INSPECTION (ID, PROTOCOLNUMBER, CUSTOMER, VEHICLE, TECHNICIANUSER, "
         "INSPECTIONTYPE, INSPECTIONRANGE, RESULTRATE, EMISSION, ADR, INSPECTIONSTATUS, TRANSFER) "
         "VALUES (9004, 'CZ-3201-26-12-0004', 9001, 9001, 9001, 9001, 9001, 9001, 9001, 0, 2, 0);\n"
         "INSERT INTO INSPECTIONNOTE (ID, NOTE) VALUES (9001, 'První poznámka');\n"
         "INSERT INTO INSPECTIONNOTE (ID, NOTE) VALUES (9001, 'Druhá <poznámka>');\n"
         "INSERT INTO DEFECT (ID, CODE) VALUES (9001, '0.1.1');\n"
         "INSERT INTO DEFECT (ID, CODE) VALUES (9002, '4.2.3');\n"
         "INSERT INTO DEFECTTYPE (ID, CODE) VALUES (9001, 'A');\n"
         "INSERT INTO DEFECTTYPE (ID, CODE) VALUES (9002, 'B');\n"
         "INSERT INTO INSPECTIONDEFECTS (ID, DEFECTID, DEFECTTYPE) VALUES (9001, 9001, 9001);\n"
         "INSERT INTO INSPECTIONDEFECTS (ID, DEFECTID, DEFECTTYPE) VALUES (9001, 9002, 9002);\n"
         "INSERT INTO INSPECTIONDEFECTSADR (ID, INSPECTIONID, DEFECT) VALUES (9001, 9001, "
         "'Únik');\n"
         "INSERT INTO INSPECTIONDEFECTSADR (ID, INSPECTIONID, DEFECT) VALUES (9002, 9001, "
         "'Značení');\n";
}

// What the export writes for 9001 and 9002 (byte for byte, CR LF line ends).
constexpr const char* kGoldenWithAdr =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<root xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n"
    "  <VTS ID=\"0\"/>\r\n"
    "  <inspections>\r\n"
    "    <inspection protocolNumber=\"CZ-3201-26-12-0001\">\r\n"
    "      <customer ID=\"0\" vehicleOwner=\"1\" firstname=\"Jan\" lastname=\"Dvořák &amp; syn\" "
    "title=\"Ing.\" street=\"Dlouhá &quot;5&quot;\" city=\"Brno\" postCode=\"60200\" "
    "ico=\"12345678\"/>\r\n"
    "      <vehicle>\r\n"
    "        <category ID=\"9001\" code=\"M1\"/>\r\n"
    "        <type ID=\"9001\" code=\"OA\" maxValidityPeriod=\"48\"/>\r\n"
    "        <mark ID=\"0\">ŠKODA</mark>\r\n"
    "        <markType ID=\"0\" tradeMarkName=\"\" variation=\"\">OCTAVIA "
    "&lt;combi&gt;</markType>\r\n"
    "        <design ID=\"0\">neuvedeno</design>\r\n"
    "        <vin>TMBJJ7NE0J0123456</vin>\r\n"
    "        <carRegistrationNumber>5A2 3456</carRegistrationNumber>\r\n"
    "        <produceYearDate>0</produceYearDate>\r\n"
    "        <registrationDate>2018-03-01T00:00:00</registrationDate>\r\n"
    "        <engineType>CHPA</engineType>\r\n"
    "        <kmStaff>123456</kmStaff>\r\n"
    "        <color ID=\"9001\" notice=\"metalíza\"/>\r\n"
    "        <registrationCertificateNo>UAA123456</registrationCertificateNo>\r\n"
    "      </vehicle>\r\n"
    "      <beginDate>2026-12-16T08:30:00</beginDate>\r\n"
    "      <finishDate>2026-12-16T00:00:00</finishDate>\r\n"
    "      <technicianUser ID=\"0\" firstname=\"Petr\" lastname=\"Svoboda\" "
    "certificateNumber=\"T-123\" certificateNumberADR=\"ADR-9\"/>\r\n"
    "      <operatorUser xsi:nil=\"true\"/>\r\n"
    "      <nextInspectionDate>2028-12-15T00:00:00</nextInspectionDate>\r\n"
    "      <label>1</label>\r\n"
    "      <range ID=\"9001\"/>\r\n"
    "      <type ID=\"0\" codeVR=\"P\" codeType=\"A\"/>\r\n"
    "      <resultRate ID=\"0\" code=\"A\"/>\r\n"
    "      <emission emissionNumber=\"E-1\" emissionDate=\"2026-12-01T00:00:00\" "
    "emissionProtocolNumber=\"EP-1\" emissionProtocolStickerNumber=\"S-1\"/>\r\n"
    "      <defects>\r\n"
    "        <defect ID=\"0\" typeID=\"9001\" code=\"0.1.1\" typeCode=\"A\"/>\r\n"
    "        <defect ID=\"0\" typeID=\"9002\" code=\"4.2.3\" typeCode=\"B\"/>\r\n"
    "      </defects>\r\n"
    "      <photos>\r\n"
    "        <photo type=\"PB\" "
    "content=\"/9j/4AAQSkZJRgABAQAAAQABAAD/"
    "2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0a&#xD;&#xA;"
    "HBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL/wAALCAABAAEB\"/>\r\n"
    "      </photos>\r\n"
    "      <note>První poznámka\r\n"
    "Druhá &lt;poznámka&gt;</note>\r\n"
    "      <trailerParent xsi:nil=\"true\"/>\r\n"
    "      <country ID=\"9001\"/>\r\n"
    "      <adr protocolAdrID=\"0\">\r\n"
    "        <cisternCode>L4BN</cisternCode>\r\n"
    "        <superstructureValidity>2027-01-31T00:00:00</superstructureValidity>\r\n"
    "        <tightnessValidity>---</tightnessValidity>\r\n"
    "        <ADRnumber>ADR-77</ADRnumber>\r\n"
    "        <defectADR>Únik\r\n"
    "Značení</defectADR>\r\n"
    "        <noteADR>První poznámka\r\n"
    "Druhá &lt;poznámka&gt;</noteADR>\r\n"
    "      </adr>\r\n"
    "    </inspection>\r\n"
    "  </inspections>\r\n"
    "</root>\r\n";

// Shows how missing data is written: null texts and dates become empty elements or attributes, and
// the defects and photos elements stay even with nothing inside. The first name 'A', character 1,
// 'B' comes out as AB. Design 9001 keeps its ID, whereas design -1 in the other document is
// written as 0.
constexpr const char* kGoldenWithoutAdr =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<root xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n"
    "  <VTS ID=\"0\"/>\r\n"
    "  <inspections>\r\n"
    "    <inspection protocolNumber=\"CZ-3201-26-12-0002\">\r\n"
    "      <customer ID=\"0\" vehicleOwner=\"0\" firstname=\"AB\" lastname=\"\" title=\"\" "
    "street=\"\" city=\"\" postCode=\"\" ico=\"\"/>\r\n"
    "      <vehicle>\r\n"
    "        <category ID=\"9001\" code=\"M1\"/>\r\n"
    "        <type ID=\"9001\" code=\"OA\" maxValidityPeriod=\"48\"/>\r\n"
    "        <mark ID=\"0\">ŠKODA</mark>\r\n"
    "        <markType ID=\"0\" tradeMarkName=\"\" variation=\"\">OCTAVIA "
    "&lt;combi&gt;</markType>\r\n"
    "        <design ID=\"9001\">AC KOMBI</design>\r\n"
    "        <vin/>\r\n"
    "        <carRegistrationNumber/>\r\n"
    "        <produceYearDate>0</produceYearDate>\r\n"
    "        <registrationDate/>\r\n"
    "        <engineType/>\r\n"
    "        <kmStaff/>\r\n"
    "        <color ID=\"9001\" notice=\"\"/>\r\n"
    "        <registrationCertificateNo/>\r\n"
    "      </vehicle>\r\n"
    "      <beginDate/>\r\n"
    "      <finishDate/>\r\n"
    "      <technicianUser ID=\"0\" firstname=\"Petr\" lastname=\"Svoboda\" "
    "certificateNumber=\"T-123\" certificateNumberADR=\"ADR-9\"/>\r\n"
    "      <operatorUser xsi:nil=\"true\"/>\r\n"
    "      <nextInspectionDate/>\r\n"
    "      <label/>\r\n"
    "      <range ID=\"9001\"/>\r\n"
    "      <type ID=\"0\" codeVR=\"P\" codeType=\"A\"/>\r\n"
    "      <resultRate ID=\"0\" code=\"A\"/>\r\n"
    "      <emission emissionNumber=\"\" emissionDate=\"\" emissionProtocolNumber=\"\" "
    "emissionProtocolStickerNumber=\"\"/>\r\n"
    "      <defects>\r\n"
    "      </defects>\r\n"
    "      <photos>\r\n"
    "      </photos>\r\n"
    "      <note/>\r\n"
    "      <trailerParent xsi:nil=\"true\"/>\r\n"
    "      <country ID=\"9001\"/>\r\n"
    "    </inspection>\r\n"
    "  </inspections>\r\n"
    "</root>\r\n";

/// Answers each document by its protocol number and keeps what it was given.
class TStandInExchange : public TCISExchange {
 public:
  std::map<std::string, TCISAnswer> answers;  // by protocol number; missing: not delivered

  // Finds the answer by searching the document for the whole protocolNumber attribute, closing
  // quote included, so a number that is only the beginning of another does not match. Returning
  // false stands for a failed delivery and leaves AAnswer untouched.
  bool Send(const std::string& ADocument, TCISAnswer& AAnswer) override {
    std::lock_guard lock(mutex_);
    // Stored before the answer is looked up, so documents that are not delivered are counted as
    // well.
    documents_.push_back(ADocument);
    for (const auto& [protocol, answer] : answers) {
      if (ADocument.find("protocolNumber=\"" + protocol + "\"") == std::string::npos) continue;
      AAnswer = answer;
      return true;
    }
    return false;
  }
  bool Available(int) override { return true; }
  // Returns a copy made under the lock, so a test can walk through it without holding the mutex.
  std::vector<std::string> Documents() {
    std::lock_guard lock(mutex_);
    return documents_;
  }

 private:
  // Guards documents_, which Send fills and Documents reads. The answers map is outside it: tests
  // fill that map between runs.
  std::mutex mutex_;
  std::vector<std::string> documents_;
};

// Runs the export against a real database file, with only the exchange replaced. Each test has its
// own station folder, database copy and exchange, so inspections marked as sent in one test are
// waiting again in the next.
class CISExportTest : public ::testing::Test {
 protected:
  // The rows go in once per suite; each test copies that database.
  static void SetUpTestSuite() {
    // tempName only makes up a path and creates no file, so the copy below is what brings the
    // template into being.
    template_ = Poco::TemporaryFile::tempName() + ".fdb";
    // The rows go into a copy, which leaves the shared migrated database as it was for other
    // suites.
    Poco::File(starttest::MigratedDatabase()).copyTo(template_);
    stationdb::RunIsql(template_, TestRows());
  }
  static void TearDownTestSuite() { Poco::File(template_).remove(); }

  void SetUp() override {
    // Starts from default settings, because Nastaveni is global and may still hold values from an
    // earlier test.
    Nastaveni = TNastaveni{};
    Nastaveni.Slozka = StationFolders(station_.Folder());
    // The export writes temp.xml and send-log.xml into this folder, so it has to exist before a
    // run.
    Poco::File(platform::NativePath(Nastaveni.Slozka.TmpPath)).createDirectories();
    const std::string database = station_.PathOf("TAVRIX.FDB");
    Poco::File(template_).copyTo(database);
    firebird_ = std::make_unique<TFirebird>();
    // The client library and the protocol are set before the database is opened. front() needs at
    // least one default path.
    firebird_->SetFBLibrary(platform::DefaultFirebirdClientPaths().front());
    firebird_->SetProtocol("firebirdd-2.5");
    // If opening fails, SetUp ends here. GoogleTest then skips the test body but still calls
    // TearDown, which copes with comm_ being empty.
    ASSERT_EQ(firebird_->OpenDatabase(database), 0) << firebird_->LastErr();
    // The global is a plain pointer and firebird_ stays the owner, so TearDown has to clear it
    // before the object goes.
    Firebird = firebird_.get();
    comm_ = std::make_unique<TCommModul>(timer_thread_);
    // The fixture keeps its own share of the exchange, so a test can set answers and read
    // documents while comm_ uses it.
    comm_->SetCISExchange(exchange_);
  }
  void TearDown() override {
    // The module goes first, while the global Firebird pointer is still set, and the connection
    // object itself lives on until the members are destroyed.
    comm_.reset();
    Firebird = nullptr;
  }

  std::string DocumentOf(const std::string& protocol) {
    for (const std::string& document : exchange_->Documents()) {
      if (document.find("protocolNumber=\"" + protocol + "\"") != std::string::npos) {
        return document;
      }
    }
    return "<none>";
  }

  /// jobID/transfer/transferDate set? of an inspection.
  std::string TransferOf(int id) {
    // Reads through connection 0, the one SetUp opened, so it works only while that database is
    // open. A null jobID reads as an empty string: an untouched inspection gives "/0/null", and
    // one accepted under job 4711 gives "4711/1/set".
    TFBQuery query(Firebird->Connection(0));
    query.SQL.Add("SELECT jobID, transfer, transferDate FROM Inspection WHERE id=:id");
    query.ParamByName("id").SetInteger(id);
    query.Open();
    return query.FieldByName("jobID").AsString() + "/" + query.FieldByName("transfer").AsString() +
           "/" + (query.FieldByName("transferDate").IsNull() ? "null" : "set");
  }

  std::string TempFile(const std::string& name) const {
    // Binary mode keeps CR LF, so the result can be compared with a document byte for byte. A
    // missing file gives an empty string.
    std::ifstream file(platform::NativePath(Nastaveni.Slozka.TmpPath + name), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }

  // Static because the suite's set-up and tear-down are static functions and all tests copy from
  // the same file.
  static inline std::string template_;
  testsupport::TTestStation station_;
  // Declared before comm_, which is constructed with it. Members are destroyed in reverse order,
  // so the timer thread outlives the module.
  platform::TTimerThread timer_thread_;
  std::unique_ptr<TFirebird> firebird_;
  std::unique_ptr<TCommModul> comm_;
  std::shared_ptr<TStandInExchange> exchange_ = std::make_shared<TStandInExchange>();
};

TEST_F(CISExportTest, WritesOneDocumentPerFinishedInspection) {
  // No answers are set, so each Send reports a failed delivery. Both documents are still built and
  // handed over, which means one failure does not end the run.
  comm_->OdeslaniDat_STK();
  ASSERT_EQ(exchange_->Documents().size(), 2u);
  // This document also fixes the photo's encoding. A Base64 line of 76 characters carries 57
  // bytes, so the photo spills onto a second line. The line break stands in the attribute as
  // &#xD;&#xA;, because an XML parser would turn a bare line break there into a space. The two
  // notes are joined with CR LF and appear both in note and in noteADR.
  EXPECT_EQ(DocumentOf("CZ-3201-26-12-0001"), kGoldenWithAdr);
  EXPECT_EQ(DocumentOf("CZ-3201-26-12-0002"), kGoldenWithoutAdr);
  // The same file is written for each inspection in turn, so after the run it holds the last
  // document.
  EXPECT_EQ(TempFile("temp.xml"), exchange_->Documents().back());
  // Nothing delivered, nothing marked.
  EXPECT_EQ(TransferOf(9001), "/0/null");
  EXPECT_EQ(TransferOf(9002), "/0/null");
  // Both inspections are still waiting, and the result depends on the argument: 1 gives true and 0
  // gives false on the same data.
  EXPECT_TRUE(comm_->DataProOdeslani(1));
  EXPECT_FALSE(comm_->DataProOdeslani(0));
}

TEST_F(CISExportTest, JobNumberMarksTheInspectionAndOtherAnswersLeaveItWaiting) {
  // The job ID in this answer is what ends up in the inspection's jobID column. The second answer
  // also has status 200 but names no job, so a successful status alone does not mark an
  // inspection.
  exchange_->answers["CZ-3201-26-12-0001"] = {
      200, "<objXML><report><job ID=\"4711\"/></report></objXML>"};
  exchange_->answers["CZ-3201-26-12-0002"] = {200, "<objXML><report/></objXML>"};
  comm_->OdeslaniDat_STK();
  EXPECT_EQ(TransferOf(9001), "4711/1/set");
  EXPECT_EQ(TransferOf(9002), "/0/null");
  // Position 0 means the log file begins with the text of an answer, with nothing written before
  // it.
  EXPECT_EQ(TempFile("send-log.xml").find("<objXML>"), 0u);

  // A server error leaves the remaining inspection waiting; the run still reaches every one.
  exchange_->answers["CZ-3201-26-12-0002"] = {500,
                                              "<objXML><report><job ID=\"1\"/></report></objXML>"};
  // The earlier job marked 9001 as transferred, so this run picks up 9002 alone and the total goes
  // from two documents to three. Its answer does name a job, yet status 500 keeps it from being
  // accepted: both the status and the job ID count.
  comm_->OdeslaniDat_STK();
  EXPECT_EQ(exchange_->Documents().size(), 3u);
  EXPECT_EQ(TransferOf(9002), "/0/null");
  EXPECT_TRUE(comm_->DataProOdeslani(1));
}

TEST_F(CISExportTest, ThisBuildSendsNothingAndCISCountsAsUnavailable) {
  // With no exchange set, both availability checks give false. The run still goes through without
  // an exception and still writes temp.xml, but leaves the inspection unmarked.
  comm_->SetCISExchange(nullptr);
  EXPECT_FALSE(comm_->IsCISAvailable());
  EXPECT_FALSE(comm_->ServerCISDostupny(1));
  comm_->OdeslaniDat_STK();
  EXPECT_EQ(TransferOf(9001), "/0/null");
  EXPECT_TRUE(Poco::File(platform::NativePath(Nastaveni.Slozka.TmpPath + "temp.xml")).exists());
}

TEST_F(CISExportTest, PhotoHelpersOnlyKnowTheExportedTypes) {
  EXPECT_TRUE(comm_->FotoDostupne(0, "PB", "CZ-3201-26-12-0001"));
  // Inspection 9001 has a photo only in PB_IMG. The later call with a type that starts with PB and
  // continues with SQL text also gives false, so the type is compared as a whole.
  EXPECT_FALSE(comm_->FotoDostupne(0, "ZB", "CZ-3201-26-12-0001"));
  EXPECT_FALSE(comm_->FotoDostupne(1, "PB", "CZ-3201-26-12-0001"));
  EXPECT_FALSE(comm_->FotoDostupne(0, "PB FROM Inspection --", "CZ-3201-26-12-0001"));
  // Eight Base64 characters stand for six bytes, here FF D8 FF E0 00 10, the beginning of the
  // stored JPEG. When there is no photo to give, the result is an empty string and not an
  // exception.
  EXPECT_EQ(comm_->NactiFoto(0, "PB", "CZ-3201-26-12-0001").substr(0, 8), "/9j/4AAQ");
  EXPECT_EQ(comm_->NactiFoto(1, "PB", "CZ-3201-26-12-0001"), "");
}

TEST_F(CISExportTest, ClosedDatabaseGivesFalseAndTheRunReportsItsFailure) {
  // Closes the connection the module uses, so its queries fail. The two yes-or-no helpers turn
  // that into false, while the export lets the exception reach its caller, who can then tell a
  // failed run from one with nothing to send.
  Firebird->CloseDatabase(0);
  EXPECT_FALSE(comm_->DataProOdeslani(1));
  EXPECT_FALSE(comm_->FotoDostupne(0, "PB", "CZ-3201-26-12-0001"));
  EXPECT_ANY_THROW(comm_->OdeslaniDat_STK());
  // The failure comes before the first Send, so no partial document is handed over.
  EXPECT_TRUE(exchange_->Documents().empty());
}

}  // namespace
