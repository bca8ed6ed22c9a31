// The real host killed with SIGKILL at random moments of photo uploads, and started again: every
// photo whose upload was answered as received is whole at its final name, nothing else has taken
// a final name, and the start leaves TmpPath empty.
#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "image/uJpegImage.h"
#include "tests/photos/PhotoTestSupport.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestStation.h"
#include "tests/support/WaitFor.h"

namespace phototest {
namespace {

using namespace std::chrono_literals;
using testsupport::WaitFor;

const std::string kBinDir = std::string(TAVRIX_BIN_DIR) + "/";
constexpr int kRounds = 10;
constexpr int kUploadsPerRound = 50;
// Off-line codes of month 5 and the types they take: each round sends every final name once
// more (every second upload), the others go through TmpPath (the old procedure).
const char* const kCodes[] = {"CZ-3201-24-55-0011", "CZ-3201-24-55-0012", "CZ-3201-24-55-0013",
                              "CZ-3201-24-55-0014", "CZ-3201-24-55-0015"};
const char* const kTypes[] = {"PB", "ZB", "SV", "TCH", "TP1"};

/// What may be at one final name: the last photo answered as received, and those sent after it
/// whose uploads a kill cut off, each of which may or may not have gone in place.
struct TExpected {
  std::optional<std::string> answered;
  std::vector<std::string> unanswered;

  bool Holds(const std::string& photo) const {
    return photo == answered ||
           std::find(unanswered.begin(), unanswered.end(), photo) != unanswered.end();
  }
};

/// The body of a POST with header fields; nothing when the connection failed (the host died).
std::optional<std::string> Post(std::uint16_t port, const std::string& path,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                const std::string& body) {
  try {
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    session.setTimeout(Poco::Timespan(20, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, path,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    for (const auto& [name, value] : headers) request.add(name, value);
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::string answer;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), answer);
    return answer;
  } catch (const Poco::Exception&) {
    return std::nullopt;
  }
}

class HostCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"tavrix-service", "libTavrixServerLib.so"}) {
      Poco::File(kBinDir + file).copyTo(station_.Folder());
    }
    Poco::File(station_.PathOf("drive_c/Databaze")).createDirectories();
    Poco::File(starttest::MigratedDatabase())
        .copyTo(station_.PathOf("drive_c/Databaze/TAVRIX.FDB"));
    // Nothing listens on the terminal's port: off-line photos never ask for it.
    station_.WriteFile(
        "SetupApp.xml",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<konfigurace>\r\n<databaze><fbClient>" +
            testsupport::ClientLibrary() +
            "</fbClient><protokol>firebirdd-2.5</protokol><dbPath>C:\\Databaze\\</dbPath>"
            "<dbName>TAVRIX.FDB</dbName></databaze>\r\n<ISTP-SC><host>127.0.0.1</host><port>" +
            std::to_string(testsupport::FreeTcpPort()) + "</port></ISTP-SC>\r\n<server><port>" +
            std::to_string(port_) + "</port><broadcast>" +
            std::to_string(testsupport::FreeUdpPort()) +
            "</broadcast></server>\r\n<NewProcedures/><aktualizace/><appInfo/>\r\n</"
            "konfigurace>\r\n");
    for (const char* code : kCodes) {
      for (const char* type : kTypes) names_.push_back(std::string(code) + "/" + type);
    }
  }

  void TearDown() override {
    if (host_ && Poco::Process::isRunning(*host_)) {
      ::kill(host_->id(), SIGKILL);
      host_->wait();
    }
  }

  /// Starts the host and waits (bounded) until its start has connected the database.
  bool Launch() {
    Poco::Process::Env env = station_.SanitizerEnvironment();
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    host_.emplace(Poco::Process::launch(station_.PathOf("tavrix-service"), {}, station_.Folder(),
                                        nullptr, nullptr, nullptr, env));
    ++starts_;
    return WaitFor([&] { return Count(ServiceLog(), "StartWebServer: true") == starts_; }, 30s);
  }

  std::string ServiceLog() const {
    return station_.Exists("Tavrix Service.log") ? station_.ReadFile("Tavrix Service.log") : "";
  }

  static int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++count;
    }
    return count;
  }

  std::string PhotoFile(const std::string& name) const {
    return "drive_c/Photo/24/5/3201/" + name + ".jpg";
  }
  std::string ThumbnailFile(const std::string& name) const {
    return "drive_c/OFF_LINE/" + name + ".jpg";
  }

  /// Sends the round's uploads until the host dies; a thread of its own kills it after a random
  /// number of answers and a random moment more.
  void UploadUntilKilled(int round, std::mt19937& random) {
    const int kill_after = std::uniform_int_distribution<int>(0, kUploadsPerRound - 1)(random);
    const auto kill_delay =
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random));
    std::atomic<int> answers{0};
    std::atomic<bool> done{false};
    std::thread killer([&] {
      WaitFor([&] { return answers.load() >= kill_after || done.load(); }, 60s);
      std::this_thread::sleep_for(kill_delay);
      ::kill(host_->id(), SIGKILL);
    });
    for (int i = 0; i < kUploadsPerRound; ++i) {
      const std::string photo = TestJpeg(160, 120, round * kUploadsPerRound + i);
      const std::string& name = names_[static_cast<std::size_t>(i / 2) % names_.size()];
      const std::string code = name.substr(0, name.find('/'));
      const std::string type = name.substr(name.find('/') + 1);
      std::optional<std::string> answer;
      if (i % 2 == 0) {
        expected_[name].unanswered.push_back(photo);
        answer = Post(port_, "/inspectionSendPhoto2",
                      {{"protocol", code}, {"imageType", type}, {"verzeApp", "13.2"}}, photo);
        if (answer && *answer == "100/OK/" + type + "/" + code) {
          expected_[name] = {photo, {}};
        } else if (answer) {
          ADD_FAILURE() << "answered " << *answer;
          break;
        }
      } else {
        answer = Post(port_, "/inspectionSendPhoto",
                      {{"protocol", code}, {"imagetype", type}, {"verzeApp", "12.9"}}, photo);
        if (answer && *answer != "[SRV] Received: " + type + " / " + code) {
          ADD_FAILURE() << "answered " << *answer;
          break;
        }
      }
      if (!answer) break;
      ++answers;
    }
    done = true;
    killer.join();
    host_->wait();
  }

  /// What the files say after a start: each final name whole and as expected, TmpPath empty.
  void ExpectFilesWhole() const {
    for (const auto& [name, expected] : expected_) {
      SCOPED_TRACE(name);
      const bool exists = station_.Exists(PhotoFile(name));
      EXPECT_TRUE(exists || !expected.answered);
      if (!exists) continue;
      const std::string photo = station_.ReadFile(PhotoFile(name));
      EXPECT_TRUE(expected.Holds(photo));
      // A kill between the two renames may leave the thumbnail of the photo before.
      if (station_.Exists(ThumbnailFile(name))) {
        const std::string thumbnail = station_.ReadFile(ThumbnailFile(name));
        EXPECT_NO_THROW(DecodeJpeg(thumbnail));
        EXPECT_EQ(thumbnail.substr(thumbnail.size() - 2), "\xFF\xD9");
      }
    }
    std::vector<std::string> temp;
    if (station_.Exists("Temp")) Poco::File(station_.PathOf("Temp")).list(temp);
    EXPECT_EQ(temp, std::vector<std::string>{});
  }

  testsupport::TTestStation station_;
  std::uint16_t port_ = testsupport::FreeTcpPort();
  std::optional<Poco::ProcessHandle> host_;
  int starts_ = 0;
  std::vector<std::string> names_;  // "code/type" of the final names
  std::map<std::string, TExpected> expected_;
};

TEST_F(HostCrashTest, KilledUploadsLeaveWholePhotosAndAnEmptyTempFolder) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(Launch()) << ServiceLog();
    ExpectFilesWhole();
    UploadUntilKilled(round, random);
    if (HasFailure()) return;
  }
  ASSERT_TRUE(Launch()) << ServiceLog();
  ExpectFilesWhole();
  ::kill(host_->id(), SIGTERM);
  EXPECT_EQ(host_->wait(), 0);
}

}  // namespace
}  // namespace phototest
