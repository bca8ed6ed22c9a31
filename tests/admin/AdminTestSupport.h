// A station for the administrative pages, the pairing and the small routes: its own folder and
// settings ("localAddress" 127.0.0.1), the settings module and a listening server.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/dmAppSetting.h"
#include "tests/web/WebTestSupport.h"

namespace admintest {

inline constexpr const char* kPageType = "text/html;charset=UTF-8";

/// "name=value&..." with every byte of names and values percent-encoded.
std::string FormBody(const std::vector<std::pair<std::string, std::string>>& fields);

/// The header lines of a page with a title, as WebHeader writes them.
std::vector<std::string> TitledHeader(const std::string& title, const std::string& refresh_url = "",
                                      int refresh_seconds = 0);
/// A link cell as WebLinkCell writes it.
std::string LinkCell(const std::string& url, const std::string& text,
                     const std::string& align = "");

/// Like webtest::TWebServerTest, with every setting made before the server listens.
class AdminTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  /// Runs after the settings are made and before the server listens.
  virtual void PrepareStation() {}

  std::uint16_t Port() const { return port_; }

  /// "http://127.0.0.1:" + the server's port.
  std::string Base() const;
  /// POSTs a URL-encoded form, with header fields when given.
  webtest::TAnswer PostForm(const std::string& path,
                            const std::vector<std::pair<std::string, std::string>>& fields,
                            const std::vector<std::pair<std::string, std::string>>& headers = {});
  /// POSTs with header fields and an optional body.
  webtest::TAnswer PostHeaders(const std::string& path,
                               const std::vector<std::pair<std::string, std::string>>& headers,
                               const std::string& body = "");

  testsupport::TTestStation station_;
  std::unique_ptr<TAppSetting> app_setting_;
  THTTPServerBridge bridge_{WebModuleService()};
  std::uint16_t port_ = 0;
};

}  // namespace admintest
