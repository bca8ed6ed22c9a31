// Photos for the tests, made by the program's own JPEG code, and a station that takes uploads:
// the start tests' station with jobs of its own codes.
#pragma once

#include <string>
#include <vector>

#include "tests/start/StartTestSupport.h"

namespace phototest {

// Codes of this station's jobs: on-line, off-line (month + 50) and off-line through ISTP-SC.
inline constexpr const char* kOnline = "CZ-3201-24-05-0001";
inline constexpr const char* kOffline = "CZ-3201-24-55-0002";
inline constexpr const char* kOfflineIstp = "CZ-3201-24-75-0003";

/// A photo-like JPEG: smooth shapes varied by `seed`, with `noise` (0 to 255) of random grain.
std::string TestJpeg(int width, int height, int seed = 0, int noise = 0, int quality = 90);

/// The answers of the photo routes.
using TAnswer = starttest::TStartAnswer;

class PhotoTest : public starttest::StartTest {
 protected:
  void SetUp() override;

  /// POSTs a photo with the header fields "protocol", "imageType" and "verzeApp".
  TAnswer Upload(const std::string& protocol, const std::string& type, const std::string& body,
                 const std::string& verze_app = "13.2",
                 const std::string& path = "/inspectionSendPhoto2");
  /// Any request with header fields.
  TAnswer Send(const std::string& method, const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& headers,
               const std::string& body = "");

  /// A job of `code` in status 2; gives its id.
  int AddJob(const std::string& code);
  /// The value of one column of the job row of `code`, as text ("NULL" for NULL).
  std::string JobValue(const std::string& code, const std::string& column);
  void SetDbVersion(int version);

  /// The names of the files in the station's Temp folder.
  std::vector<std::string> TempFiles() const;
  /// The photo the terminal received in its n-th photo request, decoded from Base64.
  std::string ReceivedPhoto(const TTerminalRequest& request) const;

  std::string photo_;  // 1600 x 1200
};

}  // namespace phototest
