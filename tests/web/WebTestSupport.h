// A running web server in a station folder of its own, and HTTP clients on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/uNastaveni.h"
#include "tests/support/TestStation.h"
#include "web/WebServer.h"

namespace webtest {

struct TAnswer {
  int status = 0;
  std::string content_type;
  std::string body;
  std::string content_length;  // header as sent; empty when absent
};

struct TRequestPlan {
  std::string method = "GET";
  std::string path = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type;  // none when empty
};

/// One HTTP exchange on a connection of its own.
TAnswer Exchange(std::uint16_t port, const TRequestPlan& plan);
TAnswer Get(std::uint16_t port, const std::string& path);
/// A request whose fields travel in headers, as the devices send theirs.
TAnswer SendHeaders(std::uint16_t port, const std::string& method, const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& headers,
                    const std::string& body = "");

/// Sends raw bytes on a fresh connection and returns everything the server sends until it
/// closes the connection (at most `wait_seconds`); the client's half stays open.
std::string RawExchange(std::uint16_t port, const std::string& bytes, int wait_seconds = 15);
/// The status code of a raw answer ("HTTP/1.1 400 Bad Request" gives 400); 0 for none.
int RawStatus(const std::string& answer);

/// The start of the main page up to the end of its header, for the values of the fixture.
std::vector<std::string> MainPageLines();
std::string JoinLines(const std::vector<std::string>& lines);

/// A station folder, the settings of a test station and a listening server on a free port.
class TWebServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::uint16_t Port() const { return port_; }

  testsupport::TTestStation station_;
  THTTPServerBridge bridge_{WebModuleService()};
  std::uint16_t port_ = 0;
};

}  // namespace webtest
