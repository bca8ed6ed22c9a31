/*
 * Starts a server on a free port with known settings for each test, and builds the request bodies
 * and page fragments that the tests expect. SetUp fills the process-wide Nastaveni and AppSetting,
 * lets the derived fixture change them through PrepareStation, and only then starts the bridge.
 * TearDown goes the other way: the bridge stops before AppSetting is cleared. Both post helpers
 * send to the port that SetUp chose, so they work only between the two.
 */
#include "tests/admin/AdminTestSupport.h"

namespace admintest {

std::string FormBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  static const char kHex[] = "0123456789ABCDEF";
  const auto encode = [](const std::string& text) {
    std::string encoded;
    for (const char c : text) {
      // Plain char may be signed, and a negative value would index kHex out of range. As an
      // unsigned byte 0xC4 splits into 0xC and 0x4, so "č" (C4 8D in UTF-8) becomes "%C4%8D".
      const auto byte = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
    return encoded;
  };
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += encode(name) + "=" + encode(value);
  }
  return body;
}

std::vector<std::string> TitledHeader(const std::string& title, const std::string& refresh_url,
                                      int refresh_seconds) {
  std::vector<std::string> lines{
      "<html><head>", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"};
  // Without a URL the header has no refresh line, and refresh_seconds is ignored.
  if (!refresh_url.empty()) {
    lines.push_back("<meta http-equiv=\"refresh\" content=\"" + std::to_string(refresh_seconds) +
                    ";url=" + refresh_url + "\">");
  }
  lines.insert(
      lines.end(),
      {"<meta name=\"generator\" content=\"Tavrix Server\">", "<title>Tavrix Server</title></head>",
       "<body bgcolor=\"#FFFFFF\" link=\"#000000\" vlink=\"#000000\" alink=\"#000000\">",
       "<table width=\"100%\" border=\"0\">", "  <tr>",
       "    <td align=\"center\" colspan=\"3\" bgcolor=\"#1399D9\">",
       "      <font color=\"#FFFFFF\" size=\"6\" face=\"Verdana\"><b>Tavrix Server</b></font>",
       "      <p><font face=\"Verdana\"><b>" + title + "</b></font></p>", "      <br/>",
       "    </td>", "  </tr>"});
  return lines;
}

std::string LinkCell(const std::string& url, const std::string& text, const std::string& align) {
  return "    <td nowrap" + (align.empty() ? "" : " align=\"" + align + "\"") + "><a href=\"" +
         url + "\"><font size=\"2\" face=\"Verdana\"><b>" + text + "</b></font></a></td>";
}

void AdminTest::SetUp() {
  // The settings are process-wide, so values from an earlier test would otherwise carry over.
  Nastaveni = TNastaveni{};
  Nastaveni.Slozka = StationFolders(station_.Folder());
  port_ = testsupport::FreeTcpPort();
  // The same port goes into the settings because the pages print it and the tests compare it with
  // Port().
  Nastaveni.Server.Port = port_;
  Nastaveni.Server.Verze = "2.6.0";
  Nastaveni.Server.KodVerze = 132608;
  Nastaveni.Server.Spusteno = Poco::DateTime(2024, 3, 5, 7, 8, 9);
  Nastaveni.Server.LocalAddress = "127.0.0.1";
  app_setting_ = std::make_unique<TAppSetting>();
  // The global only points at the module; app_setting_ owns it.
  AppSetting = app_setting_.get();
  PrepareStation();
  // Every device of these tests posts from 127.0.0.1; at a station each tablet has its own
  // address, so one address may have as many bodies in reception as the handlers take.
  THTTPLimits limits = THTTPLimits::Defaults();
  limits.max_bodies_per_address = limits.max_requests;
  bridge_.SetLimits(limits);
  ASSERT_TRUE(bridge_.Start(port_));
}

void AdminTest::TearDown() {
  // The server stops first, so it no longer listens when the settings global becomes null.
  bridge_.Stop();
  AppSetting = nullptr;
  SetForeignAddressesForTest({});
}

std::string AdminTest::Base() const { return "http://127.0.0.1:" + std::to_string(Port()); }

webtest::TAnswer AdminTest::PostForm(
    const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields,
    const std::vector<std::pair<std::string, std::string>>& headers) {
  webtest::TRequestPlan plan;
  plan.method = "POST";
  plan.path = path;
  plan.headers = headers;
  plan.content_type = "application/x-www-form-urlencoded";
  plan.body = FormBody(fields);
  return webtest::Exchange(Port(), plan);
}

webtest::TAnswer AdminTest::PostHeaders(
    const std::string& path, const std::vector<std::pair<std::string, std::string>>& headers,
    const std::string& body) {
  return webtest::SendHeaders(Port(), "POST", path, headers, body);
}

}  // namespace admintest
