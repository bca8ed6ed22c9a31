// Photo uploads: the answers of both procedures, what the terminal receives, the logs, rows and
// files they leave, and uploads at the same time.
#include <Poco/File.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "config/uCommon.h"
#include "config/uNastaveni.h"
#include "image/uJpegImage.h"
#include "platform/uPlatform.h"
#include "tests/photos/PhotoTestSupport.h"

namespace phototest {
namespace {

using starttest::ExpectLogLines;

// Content type of the new procedure's answers; the old one sends "text/html" without a charset, so
// this value also tells which procedure replied.
const char kTextType[] = "text/html;charset=UTF-8";
// These refusals travel with HTTP status 200; the number before the slash is what tells the device
// that the upload failed.
const char k201[] = "201/Chybné vstupní parametry (kód prohlídky).";
const char k907[] = "907/Neznámý nebo nepovolený typ fotografie.";
const char k908[] = "908/Fotografie nebyla odeslána do ISTP.";
const char k912[] =
    "912/Databáze není dostupná, zkuste opakovat opakovat, jinak kontaktujte správce sítě.";
const char kPhotoPath[] = "/api/inspection/photo";

// The defaults send a PB photo of kOnline to the new procedure with everything working. The
// expected body has no useful default, so each row sets it.
struct TUploadCase {
  const char* name;
  std::string path = "/inspectionSendPhoto2";
  std::string verze_app = "13.2";
  bool switch_on = true;  // Nastaveni.Verze.SendPhoto
  std::string protocol = kOnline;
  std::string type = "PB";
  std::optional<TTerminalAnswer> photo_answer{};
  // The job row cannot be read while this is set, so the counter is not compared.
  bool database_closed = false;
  bool terminal_down = false;
  int status = 200;
  std::string content_type = kTextType;
  std::string body{};
  // Counts requests that reached the terminal, including those it refused; 0 means the upload
  // ended earlier or found no terminal.
  std::size_t terminal_photos = 0;
  std::string counter = "0";  // PB of the job afterwards
};

// The type in this answer is in upper case even if the device sent "pb".
const std::string kReceived = std::string("100/OK/PB/") + kOnline;

// "/inspectionSendPhoto2" leads to the new procedure. The other two routes choose by version and
// switch: "13.0" gives the new one, while "12.9", "x", or "14.1" with the switch off give the old
// one. Sending "pb" makes the choice visible, because the new procedure accepts it as PB and the
// old one answers 404. A refusal by the terminal leaves the counter at 0 in both.
const TUploadCase kUploadCases[] = {
    {.name = "NewProcedure", .body = kReceived, .terminal_photos = 1, .counter = "1"},
    {.name = "NewProcedureUpperCasesTheType",
     .type = "pb",
     .body = kReceived,
     .terminal_photos = 1,
     .counter = "1"},
    {.name = "Version13UsesTheNewProcedure",
     .path = "/inspectionSendPhoto",
     .verze_app = "13.0",
     .type = "pb",
     .body = kReceived,
     .terminal_photos = 1,
     .counter = "1"},
    {.name = "OdeslatFotoIsTheSameRoute",
     .path = "/odeslatFoto",
     .verze_app = "13.0",
     .type = "pb",
     .body = kReceived,
     .terminal_photos = 1,
     .counter = "1"},
    {.name = "Version12UsesTheOldProcedure",
     .path = "/inspectionSendPhoto",
     .verze_app = "12.9",
     .content_type = "text/html",
     .body = std::string("[SRV] Received: PB / ") + kOnline,
     .terminal_photos = 1,
     .counter = "1"},
    {.name = "OldProcedureComparesTheTypeAsReceived",
     .path = "/inspectionSendPhoto",
     .verze_app = "12.9",
     .type = "pb",
     .status = 404,
     .content_type = "text/html",
     .body = std::string("[SRV] NOT Received: pb / ") + kOnline},
    {.name = "VersionThatIsNoNumberUsesTheOldProcedure",
     .path = "/inspectionSendPhoto",
     .verze_app = "x",
     .type = "pb",
     .status = 404,
     .content_type = "text/html",
     .body = std::string("[SRV] NOT Received: pb / ") + kOnline},
    {.name = "SwitchOffUsesTheOldProcedure",
     .path = "/inspectionSendPhoto",
     .verze_app = "14.1",
     .switch_on = false,
     .type = "pb",
     .status = 404,
     .content_type = "text/html",
     .body = std::string("[SRV] NOT Received: pb / ") + kOnline},
    {.name = "UnknownType", .type = "XY", .body = k907},
    {.name = "CodeNotValid", .protocol = "CZ-3201-24-0X-0001", .body = k201},
    {.name = "CodeWithBackslash", .protocol = "CZ-3201-24-05\\..1", .body = k201},
    {.name = "CodeEmpty", .protocol = "", .body = k201},
    {.name = "OldProcedureCodeWithDot",
     .path = "/inspectionSendPhoto",
     .verze_app = "12",
     .protocol = "CZ-3201-24-05-0.01",
     .content_type = "text/html",
     .body = ""},
    {.name = "IstpRefuses",
     .photo_answer = Refusal("520", "Fotografie je poškozená"),
     .body = k908,
     .terminal_photos = 1},
    {.name = "IstpAnswers500", .photo_answer = WithStatus(500), .body = k908, .terminal_photos = 1},
    {.name = "IstpAnswersGarbage",
     .photo_answer = WithBody("<html>"),
     .body = k908,
     .terminal_photos = 1},
    {.name = "OldProcedureIstpRefuses",
     .path = "/inspectionSendPhoto",
     .verze_app = "12.9",
     .photo_answer = Refusal("520", "Fotografie je poškozená"),
     .status = 404,
     .content_type = "text/html",
     .body = std::string("[SRV] NOT Received: PB / ") + kOnline,
     .terminal_photos = 1},
    {.name = "DatabaseClosed", .database_closed = true, .body = k912},
    {.name = "IstpUnreachable", .terminal_down = true, .body = k908},
    {.name = "OldProcedureIstpUnreachable",
     .path = "/inspectionSendPhoto",
     .verze_app = "12.9",
     .terminal_down = true,
     .status = 404,
     .content_type = "text/html",
     .body = std::string("[SRV] NOT Received: PB / ") + kOnline},
};

// Lets GoogleTest show the case name in failure messages.
void PrintTo(const TUploadCase& c, std::ostream* out) { *out << c.name; }

class UploadAnswerTest : public PhotoTest, public ::testing::WithParamInterface<TUploadCase> {};

// The same steps serve all rows: set the switch, add the job, script the terminal, apply the
// faults, upload once, then compare the answer and what is left behind.
TEST_P(UploadAnswerTest, AnswersAsTheTableSays) {
  const TUploadCase& c = GetParam();
  // Set again for each case, because the fixture's setup has turned it on.
  Nastaveni.Verze.SendPhoto = c.switch_on;
  AddJob(kOnline);
  TTerminalScript script;
  if (c.photo_answer) script.Answers[TTerminalCall::Photo] = *c.photo_answer;
  terminal_.SetDefaultScript(script);
  // Comes after AddJob, which needs the database.
  if (c.database_closed) firebird_->CloseDatabase(0);
  // Points the station at a port taken from FreeTcpPort, where the scripted terminal does not
  // listen.
  if (c.terminal_down) UseTerminalPort(testsupport::FreeTcpPort());

  const TAnswer answer = Upload(c.protocol, c.type, photo_, c.verze_app, c.path);

  EXPECT_EQ(answer.status, c.status);
  EXPECT_EQ(answer.content_type, c.content_type);
  EXPECT_EQ(answer.body, c.body);
  EXPECT_EQ(TerminalRequests(kPhotoPath).size(), c.terminal_photos);
  if (!c.database_closed) {
    EXPECT_EQ(JobValue(kOnline, "PB"), c.counter);
  }
  // Holds for successes and failures alike: the temporary photo must be gone by the time the
  // answer has arrived.
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// The names become parts of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Rows, UploadAnswerTest, ::testing::ValuesIn(kUploadCases),
                         [](const auto& info) { return std::string(info.param.name); });

/// The value of the line of the log that begins with `label`.
std::string LoggedValue(const std::string& log, const std::string& label) {
  // The log is in ANSI, so the label has to be converted before the search; otherwise labels with
  // Czech letters would not match.
  const std::string ansi = platform::Utf8ToAnsi(label);
  const std::size_t at = log.find(ansi);
  // A missing label gives an empty value, which makes the comparison in the caller fail instead of
  // throwing.
  if (at == std::string::npos) return "";
  const std::size_t from = at + ansi.size();
  // Takes the text up to the line break. If the last line has none, the computed length exceeds
  // what is left and substr stops at the end of the log.
  return platform::AnsiToUtf8(log.substr(from, log.find("\r\n", from) - from));
}

// Checks the request as the terminal sees it: member order, type, line length and escaping. The
// type goes out as "tch" although the answer to the device says "TCH".
TEST_F(PhotoTest, TerminalGetsTheWholePhotoInBase64Lines) {
  AddJob(kOnline);
  ASSERT_EQ(Upload(kOnline, "tch", photo_).body, std::string("100/OK/TCH/") + kOnline);
  const std::vector<TTerminalRequest> requests = TerminalRequests(kPhotoPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "POST");
  const Poco::JSON::Object::Ptr json = Poco::JSON::Parser()
                                           .parse(platform::AnsiToUtf8(requests[0].Body))
                                           .extract<Poco::JSON::Object::Ptr>();
  std::vector<std::string> names;
  json->getNames(names);
  // Parsed objects list their names sorted; the order on the wire is checked below.
  const std::string& body = requests[0].Body;
  // Every member has to start after the previous one. Zero works as the first bound because the
  // opening brace comes before any name.
  std::size_t last = 0;
  for (const char* name : {"\"inspectionCode\"", "\"base64\"", "\"photoType\"", "\"reguestID\"",
                           "\"deviceToken\"", "\"gps\""}) {
    const std::size_t at = body.find(name);
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }
  EXPECT_EQ(json->getValue<std::string>("inspectionCode"), kOnline);
  EXPECT_EQ(json->getValue<std::string>("photoType"), "tch");
  const std::string base64 = json->getValue<std::string>("base64");
  // A line is 76 characters plus CR LF, so the step is 78: the breaks are looked for at 76, then
  // at 154, and so on. The condition skips the last line, which need not end with a break.
  for (std::size_t line = 0; line + 76 < base64.size(); line += 78) {
    ASSERT_EQ(base64.substr(line + 76, 2), "\r\n") << "line at " << line;
  }
  // Decoding must give back exactly the uploaded bytes, so the station sends the original photo
  // and not a recompressed one.
  EXPECT_EQ(ReceivedPhoto(requests[0]), photo_);
  // The line breaks travel escaped inside the JSON string.
  EXPECT_EQ(body.find('\r'), std::string::npos);
  // A raw CR inside a JSON string would be invalid, so the break appears as the four characters of
  // its two escapes.
  EXPECT_NE(body.find("\\r\\n"), std::string::npos);
}

// Two uploads of the same type, so that first-time work such as adding the folder row can be told
// from repeated work. Only the first log entry is compared line by line.
TEST_F(PhotoTest, OnlineUploadLogsRecordsAndCounts) {
  AddJob(kOnline);
  ASSERT_EQ(Upload(kOnline, "PB", photo_).body, kReceived);
  ASSERT_EQ(Upload(kOnline, "PB", TestJpeg(640, 480, 1)).body, kReceived);

  const std::string folder = std::string("\\Photo\\24\\5\\3201\\") + kOnline;
  // The second upload finds the folder of the first, so one row remains.
  EXPECT_EQ(Rows("SELECT id, folder FROM Folders"), std::vector<std::string>{"1|" + folder});
  // TestJpeg gives the same bytes for the same arguments, so this equals the photo uploaded
  // second. It is written to a file because FileCRC32 takes a path.
  const std::string second = TestJpeg(640, 480, 1);
  station_.WriteFile("second.jpg", second);
  // Counter 2, folder row 1 and the checksum of the second photo: the counter adds up while the
  // checksum is replaced.
  EXPECT_EQ(Rows("SELECT pb, pb_folder, pb_crc32 FROM Jobs"),
            std::vector<std::string>{"2|1|" + FileCRC32(station_.PathOf("second.jpg"))});

  const std::string log = InspectionLog(kOnline, "2024\\05");
  const std::vector<TTerminalRequest> requests = TerminalRequests(kPhotoPath);
  ASSERT_EQ(requests.size(), 2u);
  // Taken from the request, so the log comparison below also proves that the logged GUID is the
  // one the terminal received.
  const std::string guid = starttest::JsonMember(requests[0].Body, "reguestID");
  const std::string temp_name = LoggedValue(log, " - název souboru foto    : ");
  // Searching backwards from position 0 can match only at the start, so this tests the prefix. The
  // rest of the name is left open, as it differs between uploads.
  EXPECT_EQ(temp_name.rfind(Nastaveni.Slozka.TmpPath + kOnline + "_PB-", 0), 0u) << temp_name;
  // The resolution follows from the size: 1600 x 1200 is 1,920,000 pixels, logged as 1.9 Mpx.
  const std::vector<std::string> first = {"",
                                          "Přijetí fotografie [SendPhoto2]",
                                          "-------------------------------",
                                          " - typ fotografie: PB (předoboční pohled)",
                                          " - GUID pro foto v ISTP  : " + guid,
                                          " - název souboru foto    : " + temp_name,
                                          "  - výška originální foto: 1200 px",
                                          "  - šířka originální foto: 1600 px",
                                          "  - rozlišení fotografie :  1.9 Mpx",
                                          " - cílová složka foto    : " + folder,
                                          " - název složky do DB    : OK",
                                          " - zápis CRC foto do DB  : OK",
                                          "Odeslání odpovědi do zařízení",
                                          "-----------------------------",
                                          " - přijetí fotografie    : 200 - OK"};
  // Each entry opens with an empty line, so the log itself starts with CR LF. Searching from
  // position 2 passes over that one and finds the blank line before the second entry; the 2 added
  // below keeps the break that ends the first entry.
  const std::size_t first_end = log.find("\r\n\r\n", 2);
  ASSERT_NE(first_end, std::string::npos);
  ExpectLogLines(log.substr(0, first_end + 2), first);
  // Nothing lands in the tree for an on-line photo: ISTP-SC files it.
  EXPECT_FALSE(station_.Exists("drive_c/Photo"));
  EXPECT_FALSE(station_.Exists("drive_c/OFF_LINE"));
}

// An off-line code is filed locally: the photo under its date and station, the thumbnail under
// OFF_LINE. Month 55 loses its offset of 50, hence the folder 5.
TEST_F(PhotoTest, OfflineUploadFilesPhotoAndThumbnailWithoutTheTerminal) {
  AddJob(kOffline);
  const std::string portrait = TestJpeg(3000, 4000);
  ASSERT_EQ(Upload(kOffline, "SV", portrait).body, std::string("100/OK/SV/") + kOffline);

  EXPECT_EQ(terminal_.Requests().size(), 0u);
  // Another port than the two of ISTP-SC: the tree hangs from the root of drive C.
  const std::string folder = std::string("\\Photo\\24\\5\\3201\\") + kOffline;
  // The filed photo is the upload byte for byte; only the thumbnail is a new JPEG.
  EXPECT_EQ(station_.ReadFile(std::string("drive_c/Photo/24/5/3201/") + kOffline + "/SV.jpg"),
            portrait);
  const std::string thumbnail =
      station_.ReadFile(std::string("drive_c/OFF_LINE/") + kOffline + "/SV.jpg");
  const TJpegSize size = JpegSizeOf(thumbnail);
  // The longer side is brought to 640: 4000 x 0.16 is 640, and 3000 x 0.16 is 480.
  EXPECT_EQ(size.Width, 480);
  EXPECT_EQ(size.Height, 640);
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  EXPECT_EQ(Rows("SELECT folder FROM Folders"), std::vector<std::string>{folder});
  EXPECT_EQ(JobValue(kOffline, "sv"), "1");

  const std::string log = InspectionLog(kOffline, "2024\\05");
  // The order of the lines shows the order of the work: photo and thumbnail are filed before the
  // folder and checksum go to the database. 3000 x 4000 is 12,000,000 pixels, so 12.0 Mpx.
  ExpectLogLines(log, {"", "Přijetí fotografie [SendPhoto2]", "-------------------------------",
                       " - typ fotografie: SV (výrobní štítek)",
                       // Written once, straight beside its final name: no file in TmpPath.
                       " - název souboru foto    : " + folder + "\\SV.jpg",
                       "  - výška originální foto: 4000 px", "  - šířka originální foto: 3000 px",
                       "  - rozlišení fotografie : 12.0 Mpx",
                       " - cílová složka foto    : " + folder, " - přesun foto do složky : OK",
                       " - přesun miniatury foto : OK", " - název složky do DB    : OK",
                       " - zápis CRC foto do DB  : OK", "Odeslání odpovědi do zařízení",
                       "-----------------------------", " - přijetí fotografie    : 200 - OK"});
}

// The port decides the tree: with 44003 the photo goes below ISTP-SC-SKOLENI and the Folders row
// begins with the drive letter, while the thumbnail stays under OFF_LINE. Month 75 of this code
// also becomes folder 5.
TEST_F(PhotoTest, OfflineUploadOnTheTrainingPortFilesInItsTree) {
  AddJob(kOfflineIstp);
  // Changes a copy, so the remaining settings of the station stay as they were.
  TISTPSetup istp = ISTPSettings();
  istp.Port = 44003;
  SetISTPSettings(istp);
  ASSERT_EQ(Upload(kOfflineIstp, "TP1", photo_).body, std::string("100/OK/TP1/") + kOfflineIstp);
  EXPECT_TRUE(station_.Exists(std::string("drive_c/ISTP-SC-SKOLENI/Photo/24/5/3201/") +
                              kOfflineIstp + "/TP1.jpg"));
  EXPECT_TRUE(station_.Exists(std::string("drive_c/OFF_LINE/") + kOfflineIstp + "/TP1.jpg"));
  EXPECT_EQ(Rows("SELECT folder FROM Folders"),
            std::vector<std::string>{std::string("C:\\ISTP-SC-SKOLENI\\Photo\\24\\5\\3201\\") +
                                     kOfflineIstp});
  EXPECT_EQ(JobValue(kOfflineIstp, "tp1"), "1");
}

// One way to make local filing fail, with the log lines that must tell of it. A plain file bearing
// the name of a needed folder stops that folder from being created.
struct TFilingFault {
  const char* name;
  const char* blocked;  // a file where a folder must be
  const char* photo_line;
  // Null for a blocked photo folder, because the thumbnail is not attempted once the photo itself
  // could not be written.
  const char* thumbnail_line;  // nullptr: not tried
};

class OfflineFilingFaultTest : public PhotoTest,
                               public ::testing::WithParamInterface<TFilingFault> {};

// Filing must succeed as a whole before the database is touched: after a fault in either folder
// there is no checksum line, the counter is still 0 and no Folders row exists.
TEST_P(OfflineFilingFaultTest, AnswersNotSentAndLeavesTheJobAlone) {
  const TFilingFault& c = GetParam();
  AddJob(kOffline);
  // Has to be in place before the upload, which would otherwise create the folder itself.
  station_.WriteFile(c.blocked, "in the way");
  EXPECT_EQ(Upload(kOffline, "PB", photo_).body, k908);
  const std::string log = InspectionLog(kOffline, "2024\\05");
  EXPECT_NE(log.find(platform::Utf8ToAnsi(c.photo_line)), std::string::npos);
  if (c.thumbnail_line != nullptr) {
    EXPECT_NE(log.find(platform::Utf8ToAnsi(c.thumbnail_line)), std::string::npos);
  }
  EXPECT_EQ(log.find("zápis CRC"), std::string::npos);
  EXPECT_EQ(JobValue(kOffline, "pb"), "0");
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM Folders"), 0);
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  // Matters most for the blocked thumbnail folder, where the photo could be written but must not
  // stay under its final name.
  EXPECT_FALSE(station_.Exists(std::string("drive_c/Photo/24/5/3201/") + kOffline + "/PB.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Rows, OfflineFilingFaultTest,
                         ::testing::Values(TFilingFault{"PhotoFolder", "drive_c/Photo",
                                                        " - přesun foto do složky : CHYBA",
                                                        nullptr},
                                           // The photo's own write worked, but without its
                                           // thumbnail it does not go in place either.
                                           TFilingFault{"ThumbnailFolder", "drive_c/OFF_LINE",
                                                        " - přesun foto do složky : CHYBA",
                                                        " - přesun miniatury foto : CHYBA"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three bodies, each for an on-line and an off-line code: empty, the start of a PDF, and the first
// 30 bytes of a real photo. All six end with status 500 before the terminal, the Temp folder or
// drive C is used.
TEST_F(PhotoTest, BodiesThatAreNoPhotoEndWithTheErrorPageAndLeaveNothing) {
  AddJob(kOnline);
  AddJob(kOffline);
  const std::string cut = photo_.substr(0, 30);
  for (const std::string& body : {std::string(), std::string("%PDF-1.4"), cut}) {
    for (const char* code : {kOnline, kOffline}) {
      const TAnswer answer = Upload(code, "PB", body);
      EXPECT_EQ(answer.status, 500) << code << " " << body.size();
      EXPECT_NE(answer.body.find("Internal Application Error"), std::string::npos);
    }
  }
  EXPECT_EQ(terminal_.Requests().size(), 0u);
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  EXPECT_FALSE(station_.Exists("drive_c"));
  // A photo cut short in its picture data still arrives.
  EXPECT_EQ(Upload(kOnline, "PB", photo_.substr(0, photo_.size() / 2)).body, kReceived);
}

// The picture data is that of a 64 x 48 photo, but the header claims 16384 x 16384. The upload
// gets as far as the thumbnail, fails there, and the device is told that the photo was not sent.
TEST_F(PhotoTest, AnOversizedClaimFailsTheOfflineThumbnailOnly) {
  AddJob(kOffline);
  std::string claimed = TestJpeg(64, 48);
  // Frame header of the baseline photo: height and width follow the marker's length and depth.
  const std::size_t sof = claimed.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // The offset 5 is the marker (2 bytes), the segment length (2) and the sample depth (1). Sizes
  // are stored high byte first, so 0x40 and 0 give 64 x 256 = 16384; the width follows in the same
  // form.
  claimed[sof + 5] = static_cast<char>(0x40);  // 16384
  claimed[sof + 6] = 0;
  claimed[sof + 7] = static_cast<char>(0x40);
  claimed[sof + 8] = 0;
  EXPECT_EQ(Upload(kOffline, "PB", claimed).body, k908);
  const std::string log = InspectionLog(kOffline, "2024\\05");
  EXPECT_NE(log.find(platform::Utf8ToAnsi(" - přesun miniatury foto : CHYBA")), std::string::npos);
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// Covers both sides of the schema limit on one job: version 17 leaves the checksum "OLD", version
// 18 writes it. The counter rises in both.
TEST_F(PhotoTest, CounterThatIsNullCountsFromZeroAndCrcFollowsTheSchemaVersion) {
  AddJob(kOnline);
  Exec(std::string("UPDATE Jobs SET pb=NULL, pb_crc32='OLD' WHERE protocolNumber='") + kOnline +
       "'");
  SetDbVersion(17);
  ASSERT_EQ(Upload(kOnline, "PB", photo_).body, kReceived);
  // Concatenating a NULL would give NULL, so this value also proves that the counter was turned
  // into a number, from NULL to 1.
  EXPECT_EQ(JobValue(kOnline, "pb || '|' || pb_crc32"), "1|OLD");
  SetDbVersion(18);
  ASSERT_EQ(Upload(kOnline, "PB", photo_).body, kReceived);
  // Stored as a file to have its checksum computed by the same function that takes a path.
  station_.WriteFile("photo.jpg", photo_);
  EXPECT_EQ(JobValue(kOnline, "pb || '|' || pb_crc32"),
            "2|" + FileCRC32(station_.PathOf("photo.jpg")));
}

// The same folder is stored under ids 7 and 5. The job must refer to 5 although 7 was inserted
// first, so the choice goes by id and not by order of insertion.
TEST_F(PhotoTest, DuplicateFolderRowsUseTheLowestAndAddNone) {
  AddJob(kOnline);
  const std::string folder = std::string("\\Photo\\24\\5\\3201\\") + kOnline;
  Exec("INSERT INTO Folders (id, folder) VALUES (7, '" + folder + "')");
  Exec("INSERT INTO Folders (id, folder) VALUES (5, '" + folder + "')");
  ASSERT_EQ(Upload(kOnline, "PB", photo_).body, kReceived);
  EXPECT_EQ(JobValue(kOnline, "pb_folder"), "5");
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM Folders"), 2);
}

// The old procedure differs from the new one in what it leaves: the thumbnail is stored in the job
// row itself, the folder has no month level, and the log has further lines on version, code and
// thumbnail.
TEST_F(PhotoTest, OldProcedureStoresTheThumbnailInTheJob) {
  AddJob(kOnline);
  const TAnswer answer = Send("POST", "/inspectionSendPhoto",
                              {{"protocol", kOnline}, {"imagetype", "ZB"}, {"verzeApp", "12.9"}},
                              TestJpeg(4000, 3000));
  ASSERT_EQ(answer.body, std::string("[SRV] Received: ZB / ") + kOnline);
  const std::string thumbnail = JobValue(kOnline, "zb_img");
  // The longer side is the width here, so 4000 becomes 640.
  EXPECT_EQ(JpegSizeOf(thumbnail).Width, 640);
  EXPECT_EQ(JobValue(kOnline, "zb || '|' || zb_folder"), "1|1");
  EXPECT_EQ(Rows("SELECT folder FROM Folders"),
            std::vector<std::string>{std::string("C:\\ISTP-SC-\\Photo\\24\\3201\\") + kOnline});
  const std::string log = InspectionLog(kOnline, "2024\\05");
  const std::vector<TTerminalRequest> requests = TerminalRequests(kPhotoPath);
  ASSERT_EQ(requests.size(), 1u);
  // Version "12.9" is logged as 12. The names read back through LoggedValue only prove that their
  // lines stand in the right place, because they come from the same log. The GUID and the
  // thumbnail size are checked against the request and the database.
  ExpectLogLines(
      log, {"",
            "Přijetí fotografie [SendPhoto]",
            "------------------------------",
            "AppVer  : 12",
            std::string("Protokol: ") + kOnline,
            " - typ přijaté fotografie: ZB (zadoboční pohled)",
            " - GUID pro foto v ISTP  : " + starttest::JsonMember(requests[0].Body, "reguestID"),
            " - název souboru foto    : " + LoggedValue(log, " - název souboru foto    : "),
            "  - výška originální foto: 3000 px",
            "  - šířka originální foto: 4000 px",
            "  - rozlišení fotografie : 12.0 Mpx",
            " - miniatura foto pro CIS: " + LoggedValue(log, " - miniatura foto pro CIS: "),
            " - cílová kvalita foto   : 95%",
            " - cílová velikost foto  : " + std::to_string(thumbnail.size()) + " B",
            std::string(" - cílová složka foto    : C:\\ISTP-SC-\\Photo\\24\\3201\\") + kOnline,
            " - název složky do DB    : OK",
            " - zápis CRC foto do DB  : OK",
            " - miniatura foto do DB  : OK",
            "Odeslání odpovědi do zařízení",
            "-----------------------------",
            " - přijetí fotografie    : 200 - OK"});
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// Uploads of one code and type at the same time must not share a temporary file or lose a count.
// If two shared a file, some photo would reach the terminal twice and another not at all.
TEST_F(PhotoTest, SimultaneousUploadsOfOneTypeEachSendTheirOwnPhoto) {
  AddJob(kOnline);
  constexpr int kUploads = 32;
  std::vector<std::string> photos;
  // A different seed for each upload, so that a mixed-up photo can be recognised.
  for (int i = 0; i < kUploads; ++i) photos.push_back(TestJpeg(320, 240, i));
  std::vector<std::future<TAnswer>> answers;
  for (int i = 0; i < kUploads; ++i) {
    // The index is captured by value, because the loop changes it while earlier tasks may still be
    // reading it.
    answers.push_back(std::async(std::launch::async, [&, i] {
      return Upload(kOnline, "PB", photos[static_cast<std::size_t>(i)]);
    }));
  }
  // Also waits for every upload, so the requests and rows read below are complete.
  for (auto& answer : answers) EXPECT_EQ(answer.get().body, kReceived);
  // The order of arrival is open, so the comparison ignores it, but a multiset still notices a
  // photo received twice.
  std::multiset<std::string> received;
  for (const TTerminalRequest& request : TerminalRequests(kPhotoPath)) {
    received.insert(ReceivedPhoto(request));
  }
  EXPECT_EQ(received, std::multiset<std::string>(photos.begin(), photos.end()));
  // A count below 32 would mean that two uploads read the same old value and one increment was
  // lost.
  EXPECT_EQ(JobValue(kOnline, "pb"), std::to_string(kUploads));
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM Folders"), 1);
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// All uploads write the same two files, and which photo ends up in place is open. The photo and
// the thumbnail must come from the same upload, so the two replacements may not interleave with
// those of another.
TEST_F(PhotoTest, SimultaneousOfflineUploadsOfOnePhotoLeaveTheThumbnailOfThePhotoInPlace) {
  AddJob(kOffline);
  constexpr int kUploads = 16;
  std::vector<std::string> photos;
  for (int i = 0; i < kUploads; ++i) photos.push_back(TestJpeg(320, 240, i));
  std::vector<std::future<TAnswer>> answers;
  for (const std::string& photo : photos) {
    // The reference captured is to an element of the photos vector, which is no longer changed and
    // outlives the tasks.
    answers.push_back(
        std::async(std::launch::async, [&] { return Upload(kOffline, "PB", photo); }));
  }
  for (auto& answer : answers) EXPECT_EQ(answer.get().body, std::string("100/OK/PB/") + kOffline);
  // One of the uploaded photos must be there whole; a mixture of two would match none of them.
  const std::string photo =
      station_.ReadFile(std::string("drive_c/Photo/24/5/3201/") + kOffline + "/PB.jpg");
  EXPECT_NE(std::find(photos.begin(), photos.end(), photo), photos.end());
  // The expected thumbnail is computed anew from the photo found in place, so the check works
  // whichever upload came last.
  EXPECT_EQ(station_.ReadFile(std::string("drive_c/OFF_LINE/") + kOffline + "/PB.jpg"),
            ThumbnailOf(photo, 125000, 0, 640).Bytes);
  EXPECT_EQ(JobValue(kOffline, "pb"), std::to_string(kUploads));
}

// Each type has its own counter column, but all twelve need the same folder row, which does not
// exist yet. Looking it up and adding it must therefore act as one step, or several rows would
// appear.
TEST_F(PhotoTest, TheTwelveTypesOfANewCodeAtOnceMakeOneFolderRow) {
  AddJob(kOffline);
  const char* types[] = {"PB",   "ZB",   "VIN1", "SV",  "TCH", "VINP",
                         "VIN2", "VIN3", "TP1",  "TP2", "TP3", "TP4"};
  const std::string photo = TestJpeg(320, 240);
  std::vector<std::future<TAnswer>> answers;
  for (const char* type : types) {
    answers.push_back(
        std::async(std::launch::async, [&, type] { return Upload(kOffline, type, photo); }));
  }
  // Compares the first seven characters, since the rest of each answer names its own type.
  for (auto& answer : answers) EXPECT_EQ(answer.get().body.substr(0, 7), "100/OK/");
  EXPECT_EQ(Integer("SELECT COUNT(*) FROM Folders"), 1);
  // The type also serves as the name of its counter column; unquoted SQL names ignore case, so
  // "PB" reads the column pb.
  for (const char* type : types) EXPECT_EQ(JobValue(kOffline, type), "1") << type;
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace phototest
