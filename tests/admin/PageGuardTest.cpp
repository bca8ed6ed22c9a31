// What the administrative pages accept from a browser: a Host header that names this computer,
// and from a form only this server's own Origin and Referer. The tablets' routes take any Host.
#include <Poco/Net/DNS.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/uNastaveni.h"
#include "tests/admin/AdminTestSupport.h"
#include "web/uPageGuard.h"

namespace admintest {
namespace {

using webtest::TAnswer;

// The pages' complete answer to a foreign Host, compared as a whole, so a change of the server's
// wording has to be made here too.
const char kMisdirected[] = "Stránky serveru jsou dostupné jen na adrese tohoto počítače.";
// The "localAddress" of these tests: an address that no interface of this computer has, as
// behind a translating router.
const char kLocalAddress[] = "192.0.2.201";

// The name becomes part of the test's name, so it must be unique within its list and made only of
// letters, digits and underscores, as GoogleTest demands.
struct THostCase {
  std::string name;
  std::string host;
  bool accepted;
};

// The check is called directly, without a server, but it reads the global Nastaveni. The address
// is therefore set before each case and cleared afterwards, so that it does not leak into other
// tests of the same program.
class HostHeaderTest : public ::testing::TestWithParam<THostCase> {
 protected:
  void SetUp() override { Nastaveni.Server.LocalAddress = kLocalAddress; }
  void TearDown() override { Nastaveni.Server.LocalAddress.clear(); }
};

TEST_P(HostHeaderTest, NamesThisComputerOrNot) {
  EXPECT_EQ(NamesThisComputer(GetParam().host), GetParam().accepted) << GetParam().host;
}

// The whole name has to match: 127.0.0.1.evil.example only begins with an own address, and
// evil.localhost.example only contains an own name. A port may be left out, but after a colon it
// must be a number in range; 70000 is above 65535. ForeignAddress differs from the localAddress
// setting by one in the last part, so only the exact address is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostHeaderTest,
    ::testing::Values(THostCase{"Loopback", "127.0.0.1", true},
                      THostCase{"LoopbackWithPort", "127.0.0.1:8080", true},
                      THostCase{"OtherLoopback", "127.0.0.2:8080", true},
                      THostCase{"Localhost", "localhost", true},
                      THostCase{"LocalhostUpperCase", "LOCALHOST:8080", true},
                      THostCase{"IPv6Loopback", "[::1]", true},
                      THostCase{"IPv6LoopbackWithPort", "[::1]:8080", true},
                      THostCase{"IPv6WithoutBrackets", "::1", true},
                      THostCase{"HostName", Poco::Net::DNS::hostName(), true},
                      THostCase{"HostNameWithPort", Poco::Net::DNS::hostName() + ":8080", true},
                      THostCase{"LocalAddressSetting", std::string(kLocalAddress) + ":8080", true},
                      THostCase{"ForeignName", "evil.example", false},
                      THostCase{"ForeignNameWithPort", "evil.example:8080", false},
                      THostCase{"ForeignAddress", "192.0.2.202:8080", false},
                      THostCase{"NameEndingInLocalhost", "evil.localhost.example", false},
                      THostCase{"AddressAsSubdomain", "127.0.0.1.evil.example", false},
                      THostCase{"UserPart", "evil@127.0.0.1", false}, THostCase{"Empty", "", false},
                      THostCase{"EmptyPort", "127.0.0.1:", false},
                      THostCase{"PortNotANumber", "127.0.0.1:http", false},
                      THostCase{"PortTooLarge", "127.0.0.1:70000", false},
                      THostCase{"UnclosedBracket", "[::1", false},
                      THostCase{"TextAfterBracket", "[::1]x", false}),
    [](const auto& info) { return info.param.name; });

// An origin is judged together with the Host of the same request, so each case carries both.
struct TOriginCase {
  std::string name;
  std::string origin;
  std::string host;  // of the request
  bool own;
};

class OriginTest : public ::testing::TestWithParam<TOriginCase> {};

TEST_P(OriginTest, IsThisServerOrNot) {
  EXPECT_EQ(IsOwnOrigin(GetParam().origin, GetParam().host), GetParam().own) << GetParam().origin;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OriginTest,
    ::testing::Values(
        TOriginCase{"SameAddress", "http://127.0.0.1:8080", "127.0.0.1:8080", true},
        TOriginCase{"Referer", "http://127.0.0.1:8080/registrace?x=1", "127.0.0.1:8080", true},
        TOriginCase{"OtherNameOfThisComputer", "http://localhost:8080", "127.0.0.1:8080", true},
        TOriginCase{"SchemeUpperCase", "HTTP://127.0.0.1:8080", "127.0.0.1:8080", true},
        TOriginCase{"DefaultPort", "http://127.0.0.1", "127.0.0.1", true},
        TOriginCase{"DefaultPortWritten", "http://127.0.0.1:80/", "localhost", true},
        TOriginCase{"IPv6", "http://[::1]:8080", "[::1]:8080", true},
        TOriginCase{"ForeignSite", "http://evil.example", "127.0.0.1:8080", false},
        TOriginCase{"ForeignPage", "http://evil.example/x", "127.0.0.1:8080", false},
        TOriginCase{"Null", "null", "127.0.0.1:8080", false},
        TOriginCase{"Https", "https://127.0.0.1:8080", "127.0.0.1:8080", false},
        TOriginCase{"OtherPort", "http://127.0.0.1:9090", "127.0.0.1:8080", false},
        TOriginCase{"PortLeftOut", "http://127.0.0.1", "127.0.0.1:8080", false},
        TOriginCase{"UserPart", "http://evil@127.0.0.1:8080/", "127.0.0.1:8080", false},
        TOriginCase{"SchemeOnly", "http://", "127.0.0.1:8080", false}),
    [](const auto& info) { return info.param.name; });

class PageHostTest : public AdminTest {
 protected:
  // The connection still goes to the test server's port on this computer; only the header claims
  // another name, which is what a browser sends after such a rebinding.
  TAnswer GetWithHost(const std::string& path, const std::string& host) {
    webtest::TRequestPlan plan;
    plan.path = path;
    plan.headers = {{"Host", host}};
    return webtest::Exchange(Port(), plan);
  }
};

// The port in the header is the real one, so the refusal rests on the name alone. An unknown page
// is refused in the same way as a known one, so the answer does not reveal which pages exist.
TEST_F(PageHostTest, PagesAnswerAForeignHostWithMisdirectedRequest) {
  // A foreign site that rebinds its name to this computer reads nothing through the browser.
  for (const char* path : {"/", "/log", "/getServerInfo", "/nastaveni", "/registrace",
                           "/getAdapters", "/noSuchPage", "/REFRESH"}) {
    const TAnswer answer = GetWithHost(path, "evil.example:" + std::to_string(Port()));
    EXPECT_EQ(answer.status, 421) << path;
    EXPECT_EQ(answer.content_type, "text/plain;charset=UTF-8") << path;
    EXPECT_EQ(answer.body, kMisdirected) << path;
  }
}

// This is the counterpart of the refusals above: a check that refused everything would pass there
// and fail here. The fixed body "OK" shows that the request reached its page.
TEST_F(PageHostTest, PagesAnswerThisComputersNames) {
  const std::string port = ":" + std::to_string(Port());
  for (const std::string& host : {"127.0.0.1" + port, "localhost" + port, "[::1]" + port,
                                  Poco::Net::DNS::hostName() + port}) {
    const TAnswer answer = GetWithHost("/refreSH", host);
    EXPECT_EQ(answer.status, 200) << host;
    EXPECT_EQ(answer.body, "OK") << host;
  }
}

// The pages answer this same name with 421.
TEST_F(PageHostTest, TabletRoutesTakeAnyHost) {
  const TAnswer answer = GetWithHost("/getVersionServer", "evil.example");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "2.6.0");
}

// A foreign Origin gives 403, as distinct from the 421 of a foreign Host. The body is searched as
// well, because a refusal must not carry the page's content along with the status.
TEST_F(PageHostTest, FormsOfPagesFromAForeignOriginAreRefused) {
  // Reading pages by POST is no way around the check either.
  const TAnswer answer =
      PostForm("/getServerInfo", {{"xml", "1"}}, {{"Origin", "http://evil.example"}});
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(answer.body.find("heslo"), std::string::npos);
}

}  // namespace
}  // namespace admintest
