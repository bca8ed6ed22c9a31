// The administrator's view of the inspections over real HTTP, with the substitute terminal and a
// migrated database: the lists, one inspection with its photos, the photos themselves, and the
// station's state.
#include <Poco/File.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "config/uCommon.h"
#include "db/uFBQuery.h"
#include "image/uJpegImage.h"
#include "platform/uPlatform.h"
#include "tests/photos/PhotoTestSupport.h"
#include "web/uPhotoStore.h"
#include "web/uThumbnailCache.h"

namespace admintest {
namespace {

using phototest::TAnswer;
using phototest::TestJpeg;
using starttest::kInspection;
using starttest::kNovak;

constexpr const char* kPageType = "text/html;charset=UTF-8";

// Counts overlapping matches too, because the search goes on one character after each hit: "aa"
// occurs twice in "aaa". The row prefix counted below cannot overlap itself.
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Adds page requests, raw SQL and jobs with stored photos to the photo fixture, which brings the
// station, the database, the terminal and the listening server.
class InspectionPagesTest : public phototest::PhotoTest {
 protected:
  TAnswer Get(const std::string& path) { return webtest::Get(port_, path); }

  /// A statement whose ":name" parts are PSQL variables, not parameters.
  void ExecBlock(const std::string& sql) {
    TFBQuery query(firebird_->Connection());
    query.SetParamCheck(false);
    query.SQL.Add(sql);
    query.ExecSQL();
  }

  /// A job of `code` whose photo of `type` lies in the legacy folder C:\FOTO\ + code.
  int JobWithPhoto(const std::string& code, const std::string& type, const std::string& bytes) {
    const int job = AddJob(code);
    AddPhoto(job, code, type, bytes);
    return job;
  }
  void AddPhoto(int job, const std::string& code, const std::string& type,
                const std::string& bytes) {
    // All photos share folder row 7001. It is inserted only once, so a second photo in the same
    // test does not insert the same id again.
    if (Integer("SELECT COUNT(*) FROM Folders WHERE folder='C:\\FOTO\\'") == 0) {
      Exec("INSERT INTO Folders (id, folder) VALUES (7001, 'C:\\FOTO\\')");
    }
    // The photo type doubles as a column name: for "PB" this sets PB=1 and PB_folder=7001. The
    // type must therefore be one that the Jobs table has columns for.
    Exec("UPDATE Jobs SET " + type + "=1, " + type +
         "_folder=7001 WHERE id=" + std::to_string(job));
    // The station's drive_c stands for drive C:, so this is the file that the folder row, the
    // job's code and the type lead to, such as C:\FOTO\<code>\PB.jpg.
    station_.WriteFile("drive_c/FOTO/" + code + "/" + type + ".jpg", bytes);
  }

  std::vector<std::string> ThumbnailFiles() const {
    std::vector<std::string> names;
    const std::filesystem::path folder = station_.PathOf("Temp/Nahledy");
    std::error_code error;
    // With the error code a folder that does not exist yet gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(InspectionPagesTest, StartedInspectionIsActiveUntilItsCloseThenFinishedToday) {
  terminal_.SetScript(kInspection, starttest::InspectionScript());
  // Only the start of the answer is compared, because more text may follow "100/OK" here. The
  // close further down must answer exactly "100/OK".
  ASSERT_EQ(Start(kNovak, kInspection).body.substr(0, 6), "100/OK");
  // The same link is looked for in both lists. It must move from the active one to the finished
  // one at the close, and never stand in both or in neither.
  const std::string link = "<a href=\"/prohlidka?id=1\">" + std::string(kInspection) + "</a>";
  const TAnswer active = Get("/aktivniProhlidky");
  EXPECT_EQ(active.status, 200);
  EXPECT_EQ(active.content_type, kPageType);
  EXPECT_NE(active.body.find(link), std::string::npos);
  EXPECT_NE(active.body.find("Jan Novák"), std::string::npos);
  EXPECT_NE(active.body.find("ŠKODA - OCTAVIA<br>5A2 3456"), std::string::npos);
  // The active list reloads itself every 30 seconds.
  EXPECT_NE(active.body.find("content=\"30;url=/aktivniProhlidky\""), std::string::npos);
  EXPECT_EQ(Get("/dokonceneProhlidky").body.find(link), std::string::npos);

  Nastaveni.Verze.InspectionClose = true;
  ASSERT_EQ(
      webtest::SendHeaders(port_, "POST", "/inspectionClose2",
                           {{"technik", kNovak}, {"protokol", kInspection}, {"verzeApp", "13"}})
          .body,
      "100/OK");
  EXPECT_EQ(Get("/aktivniProhlidky").body.find(link), std::string::npos);
  const TAnswer finished = Get("/dokonceneProhlidky");
  EXPECT_NE(finished.body.find(link), std::string::npos);
  // The close just made is the only one of the day, so the count covers this inspection alone.
  EXPECT_NE(finished.body.find("Dokončeno: 1 (Technická prohlídka: 1"), std::string::npos);
}

TEST_F(InspectionPagesTest, PhotosShowAsThumbnailsAndTheFullPhotoIsServedByteForByte) {
  // A portrait photo next to the fixture's own, so that scaling is checked for two different
  // proportions.
  const std::string portrait = TestJpeg(900, 1200, 3);
  const int job = JobWithPhoto(phototest::kOnline, "PB", photo_);
  AddPhoto(job, phototest::kOnline, "ZB", portrait);
  const std::string id = std::to_string(job);
  const TAnswer page = Get("/prohlidka?id=" + id);
  EXPECT_EQ(page.status, 200);
  for (const std::string type : {"PB", "ZB"}) {
    EXPECT_NE(
        page.body.find("<img src=\"/ukazFoto?id=" + id + "&amp;typ=" + type + "&amp;nahled=1\""),
        std::string::npos);
  }
  EXPECT_NE(page.body.find("Předoboční náhled (PB)"), std::string::npos);
  EXPECT_NE(page.body.find("Zadoboční pohled (ZB)"), std::string::npos);
  // The job has no photo of this type, so the page must not point to one.
  EXPECT_EQ(page.body.find("typ=TCH"), std::string::npos);
  // Asking by code must lead to the very same page as asking by id.
  EXPECT_EQ(Get("/prohlidka?kod=" + std::string(phototest::kOnline)).body, page.body);

  const TAnswer full = Get("/ukazFoto?id=" + id + "&typ=PB");
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.content_type, "image/jpeg");
  EXPECT_EQ(full.body, photo_);
  // The width is fixed and the height follows the photo's proportions. A 900x1200 photo at width
  // 320 needs 320 * 1200 / 900 = 426.67, rounded to 427; a height of 240 belongs to a 4:3
  // landscape.
  for (const auto& [type, height] : {std::pair{"PB", 240}, std::pair{"ZB", 427}}) {
    const TAnswer thumbnail = Get("/ukazFoto?id=" + id + "&typ=" + type + "&nahled=1");
    ASSERT_EQ(thumbnail.status, 200);
    EXPECT_EQ(thumbnail.content_type, "image/jpeg");
    const TJpegSize size = JpegSizeOf(thumbnail.body);
    EXPECT_EQ(size.Width, kThumbnailWidth);
    EXPECT_EQ(size.Height, height);
    EXPECT_LE(thumbnail.body.size(), static_cast<std::size_t>(kThumbnailMaxBytes));
    // Kept: the second look is the same bytes from the same one file.
    EXPECT_EQ(Get("/ukazFoto?id=" + id + "&typ=" + type + "&nahled=1").body, thumbnail.body);
  }
  // Each of the two thumbnails was requested twice, yet there is one file for each.
  EXPECT_EQ(ThumbnailFiles().size(), 2U);
  // A photo sent again gets a thumbnail of its own, and the old one goes.
  const std::string thumbnail = Get("/ukazFoto?id=" + id + "&typ=PB&nahled=1").body;
  // The file is replaced on disk without any change to the job's row, so the cache has to notice
  // the new photo from the file itself.
  station_.WriteFile(std::string("drive_c/FOTO/") + phototest::kOnline + "/PB.jpg",
                     TestJpeg(800, 600, 9));
  EXPECT_NE(Get("/ukazFoto?id=" + id + "&typ=PB&nahled=1").body, thumbnail);
  EXPECT_EQ(ThumbnailFiles().size(), 2U);
}

TEST_F(InspectionPagesTest, PathLikeIdsAndTypesGet404) {
  const int job = JobWithPhoto(phototest::kOnline, "PB", photo_);
  // A real file outside the photo folder. If a climbing path were followed, the answer would carry
  // its content, so the check for "SECRET" below has something to find.
  station_.WriteFile("drive_c/secret/PB.jpg", "SECRET");
  const int up = AddJob("CZ-3201-24-05-0009");
  // Here the folder stored in the database climbs with "..", while the job's code is an ordinary
  // one.
  Exec("INSERT INTO Folders (id, folder) VALUES (7002, 'C:\\FOTO\\..\\..\\')");
  Exec("UPDATE Jobs SET pb=1, pb_folder=7002 WHERE id=" + std::to_string(up));
  const int dotted = AddJob("..\\secret");
  Exec("UPDATE Jobs SET pb=1, pb_folder=7001 WHERE id=" + std::to_string(dotted));
  const std::string id = std::to_string(job);
  // The queries cover ids and types with path parts, in plain and percent-encoded form, then
  // empty, zero, negative, unknown and missing values. The ids of "up" and "dotted" are well
  // formed themselves; only their database rows lead outside.
  const std::vector<std::string> queries{
      "id=../" + id + "&typ=PB",
      "id=" + id + "/..&typ=PB",
      "id=" + id + "&typ=../PB",
      "id=" + id + "&typ=PB/../../secret",
      "id=" + id + "&typ=..%5CPB",
      "id=" + id + "&typ=C:%5Csecret%5CPB",
      "id=" + id + "&typ=",
      "id=&typ=PB",
      "id=0&typ=PB",
      "id=-" + id + "&typ=PB",
      "id=99999&typ=PB",
      "id=" + std::to_string(up) + "&typ=PB",
      "id=" + std::to_string(dotted) + "&typ=PB",
      "typ=PB",
  };
  for (const std::string& query : queries) {
    // The full photo and the thumbnail are both tried, since each must refuse on its own.
    for (const std::string thumbnail : {"", "&nahled=1"}) {
      SCOPED_TRACE(query + thumbnail);
      const TAnswer answer = Get("/ukazFoto?" + query + thumbnail);
      EXPECT_EQ(answer.status, 404);
      EXPECT_EQ(answer.body.find("SECRET"), std::string::npos);
    }
  }
  // A lower-case type still brings the photo. The refusals above are therefore not caused by a
  // missing photo or by strict spelling.
  EXPECT_EQ(Get("/ukazFoto?id=" + id + "&typ=pb").body, photo_);
}

TEST_F(InspectionPagesTest, NamesFromTheDatabaseAreShownAsText) {
  const std::string hostile = "<script>alert(1)</script>";
  Exec("UPDATE User_ SET firstName='" + hostile + "' WHERE id=2");
  const int job = AddJob(phototest::kOnline);
  // The begin time puts this job on the active list, and the registration number tries to close an
  // attribute and a tag before its "<b>".
  Exec("UPDATE Jobs SET beginDate=CURRENT_TIMESTAMP, vehicleMark='" + hostile +
       "', registrationNumber='\"><b>x' WHERE id=" + std::to_string(job));
  const int closed = AddJob("CZ-3201-24-05-0004");
  // Status 4 with a finish time of now puts this job on today's finished list, so both lists have
  // a hostile value to show.
  Exec("UPDATE Jobs SET inspectionStatus=4, finishDate=CURRENT_TIMESTAMP, vehicleMark='" + hostile +
       "' WHERE id=" + std::to_string(closed));
  const std::vector<std::string> paths{"/aktivniProhlidky", "/dokonceneProhlidky",
                                       "/prohlidka?id=" + std::to_string(job)};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::string body = Get(path).body;
    EXPECT_EQ(body.find("<script"), std::string::npos);
    EXPECT_EQ(body.find("<b>x"), std::string::npos);
    // The escaped text must be present, otherwise a page that simply dropped the name would pass
    // the two checks above.
    EXPECT_NE(body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  }
}

TEST_F(InspectionPagesTest, TwoThousandFinishedJobsOfADayArePaged) {
  // Every tenth is a measurement at the STK station; finishes 10 s apart from 06:10 on.
  ExecBlock(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 2000) DO BEGIN "
      "INSERT INTO Jobs (id, sme, technician, protocolNumber, inspectionStatus, beginDate, "
      "finishDate, registrationNumber, vehicleMark) VALUES (100000 + :i, "
      "IIF(MOD(:i, 10) = 0, 1, 0), 2, TRIM(IIF(MOD(:i, 10) = 0, 'CZ-00', 'CZ-')) || "
      "'3201-26-12-' || LPAD(:i, 4, '0'), 4, "
      "DATEADD(:i * 10 SECOND TO TIMESTAMP '2026-12-16 06:00:00'), "
      "DATEADD(:i * 10 SECOND TO TIMESTAMP '2026-12-16 06:10:00'), '1A2 3456', 'ŠKODA - FABIA'); "
      "i = i + 1; END END");
  // The beginning of a table row up to the job's id, so counting it counts the jobs shown on a
  // page.
  const std::string row = "<tr><td><a href=\"/prohlidka?id=";
  const TAnswer first = Get("/dokonceneProhlidky?datum=16.12.2026");
  EXPECT_EQ(Occurrences(first.body, row), 100U);
  // Of i = 0 to 1999 every tenth has sme=1, which gives 200 measurements and leaves 1800
  // inspections. The totals cover the whole day, not just the 100 rows of this page, and 2000 /
  // 100 makes 20 pages.
  EXPECT_NE(first.body.find("Dokončeno: 2000 (Technická prohlídka: 1800, Měření emisí v rámci "
                            "STK: 200, Měření emisí: 0)"),
            std::string::npos);
  EXPECT_NE(first.body.find("strana 1 z 20"), std::string::npos);
  // Latest finish first.
  EXPECT_NE(first.body.find(row + "101999\">CZ-3201-26-12-1999</a>"), std::string::npos);
  // The last page holds i = 99 down to 0 and is still full. Its final job, i = 0, is a
  // measurement, so its code begins with "CZ-00" and reads CZ-003201-26-12-0000.
  const TAnswer last = Get("/dokonceneProhlidky?datum=16.12.2026&strana=20");
  EXPECT_EQ(Occurrences(last.body, row), 100U);
  EXPECT_NE(last.body.find(row + "100000\">CZ-003201-26-12-0000</a>"), std::string::npos);
  EXPECT_NE(last.body.find("strana 20 z 20"), std::string::npos);
  // A page past the end is no error; it just has no rows.
  EXPECT_EQ(Occurrences(Get("/dokonceneProhlidky?datum=16.12.2026&strana=21").body, row), 0U);
  EXPECT_NE(Get("/dokonceneProhlidky?datum=17.12.2026").body.find("Dokončeno: 0"),
            std::string::npos);
}

// A request and the beginning of the message it must bring; text after that beginning is not
// checked.
struct TMalformedCase {
  std::string path;
  std::string message;
};

TEST_F(InspectionPagesTest, MalformedRequestsGetAShortCzechMessage) {
  // The cases include a day that does not exist, a real date in the wrong notation, page numbers
  // that are zero or no number, and a code that decodes to "../../x". Id 99999 is well formed but
  // belongs to no job, so it gets a message of its own.
  const std::vector<TMalformedCase> cases{
      {"/dokonceneProhlidky?datum=32.01.2026", "Neplatné datum"},
      {"/dokonceneProhlidky?datum=2026-12-16", "Neplatné datum"},
      {"/dokonceneProhlidky?datum=%3Cscript%3E", "Neplatné datum"},
      {"/dokonceneProhlidky?strana=0", "Neplatné číslo stránky"},
      {"/aktivniProhlidky?strana=abc", "Neplatné číslo stránky"},
      {"/prohlidka?id=abc", "Neplatné číslo prohlídky"},
      {"/prohlidka?id=99999", "Prohlídka nebyla nalezena"},
      {"/prohlidka?kod=..%2F..%2Fx", "Neplatný kód prohlídky"},
      {"/prohlidka", "Zadejte číslo prohlídky"},
  };
  for (const TMalformedCase& c : cases) {
    SCOPED_TRACE(c.path);
    const TAnswer answer = Get(c.path);
    // These pages answer 200 and explain the problem in the page, unlike /ukazFoto, which answers
    // 404.
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, kPageType);
    EXPECT_NE(answer.body.find("<p class=\"zprava\">" + c.message), std::string::npos);
    EXPECT_EQ(answer.body.find("<script"), std::string::npos);
  }
}

TEST_F(InspectionPagesTest, StatePageShowsTheDatabaseTheTerminalAndTodaysWork) {
  terminal_.SetScript(kInspection, starttest::InspectionScript());
  // This single start supplies everything the page is asked for below: the last terminal call with
  // its HTTP status, and the day's count of one begun, no photos and none closed.
  ASSERT_EQ(Start(kNovak, kInspection).body.substr(0, 6), "100/OK");
  const std::string body = Get("/stav").body;
  EXPECT_NE(body.find("<th>Databáze</th><td>připojena"), std::string::npos);
  EXPECT_NE(body.find("/api/inspection/start: HTTP 200</td>"), std::string::npos);
  EXPECT_NE(body.find("<th>Dnes</th><td>zahájeno 1, fotografií 0, ukončeno 0</td>"),
            std::string::npos);
  // The search begins at "/stav", so it checks the home page's link and its caption but not the
  // address in front of them.
  EXPECT_NE(Get("/").body.find("/stav\"><font size=\"2\" face=\"Verdana\"><b>Stav stanice"),
            std::string::npos);
}

TEST(ThumbnailCacheTest, KeepsTheNewestWithinItsBound) {
  testsupport::TTestStation station;
  const std::string folder = station.PathOf("cache/");
  std::vector<std::string> sources;
  for (int i = 0; i < 6; ++i) {
    sources.push_back(station.PathOf("photo" + std::to_string(i) + ".jpg"));
    station.WriteFile("photo" + std::to_string(i) + ".jpg", TestJpeg(640, 480, i, 40));
  }
  // One thumbnail is made in a separate folder with the normal bound, only to learn its size. The
  // bound under test can then be given in thumbnails rather than in fixed bytes.
  const std::size_t one = TThumbnailCache(station.PathOf("probe/"), kThumbnailCacheBytes)
                              .Thumbnail(1, *FindPhotoType("PB"), sources[0])
                              .size();
  // Room for two and a half thumbnails, while six are made. If one takes 8000 bytes, the bound is
  // 20000.
  const TThumbnailCache cache(folder, static_cast<std::int64_t>(one * 5 / 2));
  for (int i = 0; i < 6; ++i) cache.Thumbnail(i, *FindPhotoType("PB"), sources[i]);
  std::uintmax_t total = 0;
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    total += entry.file_size();
    // The ids have one digit, so the first five characters of a file name are the id and the type,
    // as in "5-PB-".
    kept.push_back(entry.path().filename().string().substr(0, 5));
  }
  // The check allows a quarter of a thumbnail above the bound: with 8000 bytes each, at most 22000
  // in total.
  EXPECT_LE(total, one * 5 / 2 + one / 4);
  EXPECT_GE(kept.size(), 1U);
  // The photo requested last must still be there; removing it to meet the bound would be wrong.
  EXPECT_NE(std::find(kept.begin(), kept.end(), "5-PB-"), kept.end());
}

}  // namespace
}  // namespace admintest
