/*
 * Prepares a station for photo tests and gives them short ways to send requests and inspect the
 * results. Setup runs the base station first, then switches the new upload procedure on and makes
 * the default photo. Uploads pass through the general sender to the station's port, while job
 * helpers go straight to the database with SQL. That SQL is joined from text, so codes must hold
 * no apostrophe.
 */
#include "tests/photos/PhotoTestSupport.h"

#include <Poco/Base64Decoder.h>
#include <Poco/File.h>

#include <sstream>

#include "config/uNastaveni.h"
#include "platform/uPlatform.h"
#include "tools/uSamplePhoto.h"

namespace phototest {

std::string TestJpeg(int width, int height, int seed, int noise, int quality) {
  return SamplePhotoJpeg(width, height, seed, noise, quality);
}

void PhotoTest::SetUp() {
  StartTest::SetUp();
  Nastaveni.Verze.SendPhoto = true;
  photo_ = TestJpeg(1600, 1200);
}

TAnswer PhotoTest::Upload(const std::string& protocol, const std::string& type,
                          const std::string& body, const std::string& verze_app,
                          const std::string& path) {
  return Send("POST", path, {{"protocol", protocol}, {"imageType", type}, {"verzeApp", verze_app}},
              body);
}

TAnswer PhotoTest::Send(const std::string& method, const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        const std::string& body) {
  return webtest::SendHeaders(port_, method, path, headers, body);
}

int PhotoTest::AddJob(const std::string& code) {
  // Gives 1 for an empty table, otherwise one above the highest id.
  const int id = Integer("SELECT COALESCE(MAX(id), 0) + 1 FROM Jobs");
  Exec("INSERT INTO Jobs (id, sme, technician, protocolNumber, inspectionStatus) VALUES (" +
       std::to_string(id) + ", 0, 2, '" + code + "', 2)");
  return id;
}

std::string PhotoTest::JobValue(const std::string& code, const std::string& column) {
  const std::vector<std::string> rows =
      Rows("SELECT " + column + " FROM Jobs WHERE protocolNumber='" + code + "'");
  // Any other number of rows returns a text such as "rows: 0", so a comparison fails with a
  // readable reason.
  return rows.size() == 1 ? rows[0] : "rows: " + std::to_string(rows.size());
}

void PhotoTest::SetDbVersion(int version) {
  Exec("UPDATE UserSetting SET hodnota='" + std::to_string(version) + "' WHERE promenna='DBVer'");
}

std::vector<std::string> PhotoTest::TempFiles() const {
  std::vector<std::string> names;
  const Poco::File temp(platform::NativePath(Nastaveni.Slozka.TmpPath));
  // A Temp folder not yet created counts as empty.
  if (temp.exists()) temp.list(names);
  return names;
}

std::string PhotoTest::ReceivedPhoto(const TTerminalRequest& request) const {
  std::istringstream text(starttest::JsonMember(request.Body, "base64"));
  // The decoder skips the line breaks between the Base64 lines.
  Poco::Base64Decoder decoder(text);
  std::ostringstream bytes;
  bytes << decoder.rdbuf();
  return bytes.str();
}

}  // namespace phototest
