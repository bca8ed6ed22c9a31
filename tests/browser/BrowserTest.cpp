// Every administrative page in a real browser (headless Chromium) on a station laid out by the
// demo set-up: each page renders, shows the header's blue, carries its title, and no hostile
// log line becomes an element. The pages of inspections on a station with a database: the
// active list and a thumbnail are visible, at a tablet's width too.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <cstdlib>

#include "comm/dmCommModul.h"
#include "tests/admin/AdminTestSupport.h"
#include "tests/browser/ChromiumDriver.h"
#include "tests/photos/PhotoTestSupport.h"

namespace browsertest {
namespace {

struct TPageCase {
  std::string path;
  std::string title;  // text the page's DOM must hold
};

bool IsHeaderBlue(QRgb pixel) {
  return std::abs(qRed(pixel) - 0x13) <= 3 && std::abs(qGreen(pixel) - 0x99) <= 3 &&
         std::abs(qBlue(pixel) - 0xD9) <= 3;
}

/// Whether the screenshot is not one colour and shows the header's blue.
void ExpectRendered(const std::string& png, const std::string& path) {
  QImage image;
  ASSERT_TRUE(image.loadFromData(QByteArray(png.data(), static_cast<int>(png.size())), "PNG"))
      << path;
  ASSERT_GT(image.width(), 0);
  const QRgb first = image.pixel(0, 0);
  bool varied = false;
  bool blue = false;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      const QRgb pixel = image.pixel(x, y);
      varied = varied || pixel != first;
      blue = blue || IsHeaderBlue(pixel);
    }
  }
  EXPECT_TRUE(varied) << path << ": the page is one colour";
  EXPECT_TRUE(blue) << path << ": no header";
}

class BrowserTest : public admintest::AdminTest {
 protected:
  void PrepareStation() override {
    const std::string command =
        std::string(TAVRIX_SOURCE_DIR) + "/tools/demo-station-pages.sh '" + station_.Folder() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    station_.WriteFile("Tavrix Service.log",
                       "16.12.2026 08:00:00 Start slu\x9E"
                       "by\r\n"
                       "<b id=\"hostile\">x</b><script>document.title='pwned'</script>\r\n"
                       "16.12.2026 08:00:01 StartWebServer: OK\r\n");
  }
};

TEST_F(BrowserTest, EveryPageRendersWithItsTitleAndNoHostileElement) {
  const std::string base = "http://127.0.0.1:" + std::to_string(Port());
  const std::vector<TPageCase> pages{
      {"/", "Adresa IP"},
      {"/nastaveni", "Nastavení serveru"},
      {"/log", "Log činnosti serveru"},
      {"/detailFoto", " - archivní foto"},
      {"/test", "Přehled stanice"},
      {"/registrace", "Registrace serveru do ISTP-SC"},
      {"/getVersion", "Číslo verze serveru"},
      {"/send", "Registrace serveru do ISTP-SC"},
      {"/getServerInfo", "Konfigurace"},
      {"/getAdapters", "Síťové adaptéry"},
  };
  TChromium browser(station_.PathOf("chromium-profile"));
  for (const TPageCase& page : pages) {
    SCOPED_TRACE(page.path);
    const TPageCapture capture = browser.Load(base + page.path);
    ExpectRendered(capture.png, page.path);
    EXPECT_NE(capture.dom.find(page.title), std::string::npos);
    EXPECT_EQ(browser.Evaluate("document.querySelectorAll('#hostile, script').length"), "0");
    EXPECT_EQ(browser.Evaluate("document.title"), "Tavrix Server");
  }
}

/// A station with an inspection in progress that has a photo, and a finished one of today whose
/// vehicle name is hostile.
class InspectionBrowserTest : public phototest::PhotoTest {
 protected:
  void SetUp() override {
    PhotoTest::SetUp();
    terminal_.SetScript(starttest::kInspection, starttest::InspectionScript());
    ASSERT_EQ(Start(starttest::kNovak, starttest::kInspection).body.substr(0, 6), "100/OK");
    Exec("INSERT INTO Folders (id, folder) VALUES (7001, 'C:\\FOTO\\')");
    Exec("UPDATE Jobs SET pb=1, pb_folder=7001 WHERE id=1");
    station_.WriteFile(std::string("drive_c/FOTO/") + starttest::kInspection + "/PB.jpg", photo_);
    Exec(
        "INSERT INTO Jobs (id, sme, technician, protocolNumber, inspectionStatus, beginDate, "
        "finishDate, vehicleMark) VALUES (2, 0, 2, 'CZ-3201-24-05-0002', 4, CURRENT_TIMESTAMP, "
        "CURRENT_TIMESTAMP, '<script>document.title=''pwned''</script>')");
  }
};

/// Whether the first element of `selector` lies in the viewport with a size.
std::string Visible(const std::string& selector) {
  return "(() => { const e = document.querySelector('" + selector +
         "'); if (!e) return false; const r = e.getBoundingClientRect(); "
         "return r.width > 0 && r.height > 0 && r.top < innerHeight && r.left < innerWidth; })()";
}

TEST_F(InspectionBrowserTest, ActiveListAndThumbnailAreVisibleAtATabletsWidth) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port_);
  const std::vector<TPageCase> pages{
      {"/aktivniProhlidky", starttest::kInspection},
      {"/dokonceneProhlidky", "CZ-3201-24-05-0002"},
      {"/prohlidka?id=1", "Předoboční náhled (PB)"},
      {"/stav", "Stav stanice"},
  };
  TChromium browser(station_.PathOf("chromium-profile"));
  for (const int width : {1024, 800}) {
    browser.SetViewport(width, 768);
    for (const TPageCase& page : pages) {
      SCOPED_TRACE(page.path + " at " + std::to_string(width));
      const TPageCapture capture = browser.Load(base + page.path);
      ExpectRendered(capture.png, page.path);
      EXPECT_NE(capture.dom.find(page.title), std::string::npos);
      EXPECT_EQ(browser.Evaluate("document.querySelectorAll('script').length"), "0");
      EXPECT_EQ(browser.Evaluate("document.title"), "Tavrix Server");
      // Nothing wider than the tablet's screen.
      EXPECT_EQ(browser.Evaluate("document.documentElement.scrollWidth <= innerWidth"), "true");
    }
    browser.Load(base + "/aktivniProhlidky");
    EXPECT_EQ(browser.Evaluate(Visible("table.seznam a[href=\"/prohlidka?id=1\"]")), "true");
    browser.Load(base + "/prohlidka?id=1");
    EXPECT_EQ(browser.Evaluate("document.querySelector('.nahledy img').naturalWidth"), "320");
    EXPECT_EQ(browser.Evaluate("document.querySelector('.nahledy img').scrollIntoView(), true"),
              "true");
    EXPECT_EQ(browser.Evaluate(Visible(".nahledy img")), "true");
  }
}

}  // namespace
}  // namespace browsertest
