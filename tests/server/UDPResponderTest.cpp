// The discovery responder over real UDP on loopback, started and stopped by the server's own
// lifecycle, and the server information document it broadcasts.
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "comm/dmCommModul.h"
#include "config/dmAppSetting.h"
#include "config/uFileUtils.h"
#include "config/uNastaveni.h"
#include "db/dm_Firebird.h"
#include "platform/uPlatform.h"
#include "server/uServer.h"
#include "tests/support/TestStation.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TTestStation;

// Runs the server's UDP listener end to end: a UDPResponderTest case writes a SetupApp.xml into
// its own station folder through Start, which also starts the server, and only then sends it
// datagrams. Direct answers come back to the sending client socket, while broadcasts reach a
// second socket bound to this loopback broadcast address, so a test can tell the two paths apart.
// The ServerInfo and ServerInformation tests at the end use no sockets: they check the XML
// document and the record behind it directly.
constexpr const char* kLoopbackBroadcast = "127.255.255.255";
// The longest wait for an answer that should come; a receive returns as soon as it is there.
constexpr auto kAnswerWait = 30s;

/// A socket on 127.0.0.1 that sends datagrams and waits a bounded time for answers.
class TUdpClient {
 public:
  explicit TUdpClient(const std::string& bind_address = "127.0.0.1", std::uint16_t port = 0)
      : socket_(Poco::Net::SocketAddress::IPv4) {
    // The second argument asks for address reuse. The broadcast listener binds the same port
    // number the running server already listens on, and without reuse that bind could be refused.
    socket_.bind(Poco::Net::SocketAddress(bind_address, port), true);
    // Timespan takes seconds and microseconds, so this is 100 ms. A short slice lets Receive look
    // at its deadline again between attempts.
    socket_.setReceiveTimeout(Poco::Timespan(0, 100 * 1000));
  }

  void Send(const std::string& data, std::uint16_t port) {
    socket_.sendTo(data.data(), static_cast<int>(data.size()),
                   Poco::Net::SocketAddress("127.0.0.1", port));
  }

  /// The next datagram that arrives within `wait`.
  std::optional<std::string> Receive(std::chrono::milliseconds wait) {
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so an answer cannot be cut off
    // here.
    std::string buffer(65536, '\0');
    const auto until = std::chrono::steady_clock::now() + wait;
    // The deadline is checked only between receives, so the real wait can exceed `wait` by up to
    // one slice: Receive(50ms) may block for 100 ms. An empty datagram gives an empty string, not
    // nullopt, and socket errors other than a timeout reach the test.
    while (std::chrono::steady_clock::now() < until) {
      try {
        Poco::Net::SocketAddress from;
        const int length = socket_.receiveFrom(buffer.data(), 65536, from);
        return buffer.substr(0, static_cast<std::size_t>(length));
      } catch (const Poco::TimeoutException&) {
      }
    }
    return std::nullopt;
  }

  std::uint16_t Port() const { return socket_.address().port(); }

 private:
  Poco::Net::DatagramSocket socket_;
};

// GoogleTest builds a new fixture object for each test, so each one gets its own station folder
// and its own pair of ports.
class UDPResponderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server::LoadModules(station_.Folder());
    Firebird->SetServiceRunningOverride(false);
  }
  // Modules are unloaded before the fixture's members are destroyed, so station_ outlives the code
  // that works in its folder.
  void TearDown() override { server::UnloadModules(); }

  /// Starts the server with a setup whose database file name is `soubor` and whose broadcast
  /// address is `broadcast_address` (the build's default when not given).
  void Start(const std::string& soubor = "TAVRIX.FDB",
             const std::optional<std::string>& broadcast_address = std::nullopt) {
    std::ostringstream xml;
    xml << "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<konfigurace>\r\n"
        << "  <databaze>\r\n    <host>LocalHost</host>\r\n    <dbName>" << soubor
        << "</dbName>\r\n    <heslo>tajne-heslo</heslo>\r\n  </databaze>\r\n"
        << "  <ISTP-SC>\r\n    <host>10.1.2.3</host>\r\n    <port>44005</port>\r\n  </ISTP-SC>\r\n"
        << "  <server>\r\n    <broadcast>" << broadcast_ << "</broadcast>\r\n    <port>" << port_
        << "</port>\r\n";
    // Without a value the element is left out entirely, which is what brings in the default. An
    // empty string would still write an element.
    if (broadcast_address) {
      xml << "    <broadcastAddress>" << *broadcast_address << "</broadcastAddress>\r\n";
    }
    xml << "  </server>\r\n  <NewProcedures/>\r\n  <aktualizace/>\r\n  <appInfo/>\r\n"
        << "</konfigurace>\r\n";
    station_.WriteFile("SetupApp.xml", xml.str());
    // A failed ASSERT in a helper returns only from the helper. The test is marked as failed, but
    // its body carries on after Start.
    ASSERT_TRUE(server::StartWebServer());
    ASSERT_TRUE(CommModul->UDPServer.Listening());
  }

  /// Today's server log as UTF-8, without time stamps.
  std::string ServerLog() const {
    // Binary mode keeps the CR LF line ends that the tests compare. A log that does not exist yet
    // reads as an empty string, so callers can poll for it.
    std::ifstream file(platform::NativePath(AppSetting->GetAppLogFileName()), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return testsupport::WithoutTimeStamps(platform::AnsiToUtf8(bytes.str()));
  }

  /// Waits (bounded) until the server log holds `text`.
  bool ServerLogGets(const std::string& text) const {
    // 200 rounds of 10 ms give about two seconds plus the reading time. Polling is needed because
    // the client can have its answer before the log line is written.
    for (int i = 0; i < 200; ++i) {
      if (ServerLog().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::string DiscoveryAnswer() const {
    return "#TAVRIX_SERVER:" + TCommModul::GetLocalIP() + "/" + std::to_string(port_) + "/44005/12";
  }

  std::string InfoBroadcast(const std::string& soubor) const {
    // One address serves both elements because the setup's database host is LocalHost. `soubor` is
    // inserted without XML escaping, so callers must pass a name that has no special characters.
    const std::string ip = TCommModul::GetLocalIP();
    return "#TAVRIX-SERVER-INFO:\n<serverInfo>\n  <server ipAdresa=\"" + ip + "\" port=\"" +
           std::to_string(port_) + "\" verze=\"" + TFileUtils::GetVersionStr(3) +
           "\" stk=\"N/A\" sme=\"N/A\" />\n  <databaze ipAdresa=\"" + ip +
           "\" port=\"3050\" soubor=\"" + soubor +
           "\" uzivatel=\"SYSDBA\" heslo=\"********\" />\n"
           "  <istp ipAdresa=\"10.1.2.3\" port=\"44005\" prostredi=\"TEST\" />\n"
           "</serverInfo>\n##$#";
  }

  TTestStation station_;
  std::uint16_t port_ = testsupport::FreeTcpPort();
  std::uint16_t broadcast_ = testsupport::FreeUdpPort();
};

TEST_F(UDPResponderTest, DiscoveryIsAnsweredToTheSenderAndLoggedInTheServerLog) {
  Start();
  TUdpClient client;
  client.Send("#TAVRIX_KLIENT", broadcast_);
  EXPECT_EQ(client.Receive(kAnswerWait), DiscoveryAnswer());
  ASSERT_TRUE(ServerLogGets("Zpráva"));
  // Both lines are matched as one string, which also fixes their order and that nothing is logged
  // between them.
  EXPECT_NE(ServerLog().find("Přihlášení klienta z IP adresy: 127.0.0.1\r\n"
                             "Zpráva [127.0.0.1]: " +
                             DiscoveryAnswer() + "\r\n"),
            std::string::npos)
      << ServerLog();
}

TEST_F(UDPResponderTest, InfoRequestIsBroadcastOnceWithThePasswordMasked) {
  // A setting that holds the request marker shows that the server ignores its own broadcast.
  const std::string soubor = "#TAVRIX-GET-SERVER-INFO";
  Start(soubor);
  // The listener must be bound before the request goes out, because UDP does not keep a datagram
  // for a socket opened later.
  TUdpClient listener(kLoopbackBroadcast, broadcast_);
  TUdpClient client;
  client.Send("#TAVRIX-GET-SERVER-INFO", broadcast_);
  EXPECT_EQ(listener.Receive(kAnswerWait), InfoBroadcast(soubor));
  // The file name puts the request marker inside the broadcast itself. If the server reacted to
  // its own message, a second datagram would arrive in this window.
  EXPECT_EQ(listener.Receive(300ms), std::nullopt);
  // A broadcast is not an answer to the sender.
  EXPECT_EQ(client.Receive(50ms), std::nullopt);
  EXPECT_EQ(ServerLog().find("tajne-heslo"), std::string::npos);
}

TEST_F(UDPResponderTest, BothMarkersInOneDatagramGetOnlyTheDiscoveryAnswer) {
  Start();
  TUdpClient listener(kLoopbackBroadcast, broadcast_);
  TUdpClient client;
  // The information marker comes first and still loses, so position does not decide. The leading x
  // shows that a marker need not open the datagram.
  client.Send("x#TAVRIX-GET-SERVER-INFO#TAVRIX_KLIENT", broadcast_);
  EXPECT_EQ(client.Receive(kAnswerWait), DiscoveryAnswer());
  EXPECT_EQ(listener.Receive(300ms), std::nullopt);
}

TEST_F(UDPResponderTest, BroadcastAddressThatIsNoIPv4AddressTurnsBroadcastsOff) {
  Start("TAVRIX.FDB", std::string("stanice.lan"));
  // The log is read without waiting, so the line has to be written before StartWebServer returns.
  EXPECT_NE(ServerLog().find("[SERVER]  : adresa Broadcast   : !! CHYBA !! \"stanice.lan\" není "
                             "adresa IPv4, zprávy Broadcast se neodesílají\r\n"),
            std::string::npos);
  EXPECT_FALSE(CommModul->Broadcast("#SME-CLOSEJOB:x"));
  // Discovery does not need the broadcast address.
  TUdpClient client;
  client.Send("#TAVRIX_KLIENT", broadcast_);
  EXPECT_EQ(client.Receive(kAnswerWait), DiscoveryAnswer());
}

TEST_F(UDPResponderTest, BadDatagramsAreIgnoredUnloggedAndTheListenerGoesOn) {
  Start();
  struct TCase {
    const char* name;
    std::string data;
    bool answered;
  };
  // The explicit lengths are needed because a string built from a plain literal would stop at the
  // first NUL.
  const std::string binary_marker =
      std::string("\x00\xff\xfe", 3) + "#TAVRIX_KLIENT" + std::string("\x00\x80", 2);
  // 65507 is the largest IPv4 UDP payload: 65535 less 20 bytes of IP header and 8 of UDP header.
  // The marker has 14 characters, so 65493 NULs plus the marker fill it exactly, and a receiver
  // that cut the datagram short would miss the marker.
  const TCase cases[] = {
      {"empty", "", false},
      {"largest datagram", std::string(65507, 'A'), false},
      {"largest datagram ending in the marker", std::string(65493, '\0') + "#TAVRIX_KLIENT", true},
      {"NUL and high bytes", std::string("\x00\x01\xff\x80\x7f", 5), false},
      {"invalid UTF-8", "\xc3\x28\xa0\xa1\xe2\x28\xa1", false},
      {"marker inside binary data", binary_marker, true},
      {"marker in the wrong case", "#tavrix_klient #Tavrix-Get-Server-Info", false},
      {"marker cut short", "#TAVRIX_KLIEN", false},
  };
  TUdpClient listener(kLoopbackBroadcast, broadcast_);
  for (const TCase& c : cases) {
    // A new socket per case has its own port, so a late answer to one case cannot be taken for the
    // answer to the next.
    TUdpClient client;
    client.Send(c.data, broadcast_);
    if (c.answered) {
      EXPECT_EQ(client.Receive(kAnswerWait), DiscoveryAnswer()) << c.name;
    } else {
      EXPECT_EQ(client.Receive(100ms), std::nullopt) << c.name;
    }
  }
  EXPECT_EQ(listener.Receive(50ms), std::nullopt);

  // A sender that is gone before its answer, then a burst: the next request is still answered.
  {
    TUdpClient gone;
    gone.Send("#TAVRIX_KLIENT", broadcast_);
  }
  TUdpClient burst;
  // The numbers replace the marker's final T, so no datagram of the burst asks for an answer.
  for (int i = 0; i < 10000; ++i) burst.Send("#TAVRIX_KLIEN" + std::to_string(i), broadcast_);
  // The system may drop datagrams while the burst fills the socket's buffer: ask a few times.
  TUdpClient client;
  std::optional<std::string> answer;
  // At most 20 attempts of 500 ms, about ten seconds. An answer to an earlier attempt counts too,
  // since the text is the same.
  for (int attempt = 0; attempt < 20 && !answer; ++attempt) {
    client.Send("#TAVRIX_KLIENT", broadcast_);
    answer = client.Receive(500ms);
  }
  EXPECT_EQ(answer, DiscoveryAnswer());

  const std::string log = ServerLog();
  // These three pieces come from the largest datagram, the wrong-case marker and the first
  // datagram of the burst.
  EXPECT_EQ(log.find("AAAA"), std::string::npos);
  EXPECT_EQ(log.find("#tavrix"), std::string::npos);
  EXPECT_EQ(log.find("#TAVRIX_KLIEN0"), std::string::npos);
}

TEST_F(UDPResponderTest, SecondStartRebindsAndStopEndsTheListener) {
  Start();
  // Started again without a stop in between: the listener has to end up on the same port and still
  // answer. The bind at the end of the test asks for no address reuse, so it throws if the stopped
  // server still holds the port.
  ASSERT_TRUE(server::StartWebServer());
  ASSERT_TRUE(CommModul->UDPServer.Listening());
  TUdpClient client;
  client.Send("#TAVRIX_KLIENT", broadcast_);
  EXPECT_EQ(client.Receive(kAnswerWait), DiscoveryAnswer());

  ASSERT_TRUE(server::StopWebServer());
  EXPECT_FALSE(CommModul->UDPServer.Listening());
  EXPECT_FALSE(CommModul->Broadcast("#SME-CLOSEJOB:x"));
  client.Send("#TAVRIX_KLIENT", broadcast_);
  EXPECT_EQ(client.Receive(200ms), std::nullopt);
  // The port is free again.
  Poco::Net::DatagramSocket again(Poco::Net::SocketAddress("0.0.0.0", broadcast_));
}

TEST(ServerInfoTest, DocumentEscapesValuesMasksThePasswordAndLeavesOutAnEmptyStationNumber) {
  // SME stays unset and its attribute disappears, whereas the unset environment is still written
  // as an empty prostredi.
  TServerInformation info;
  info.Server.Host = "192.168.1.20";
  info.Server.Port = 8080;
  info.Server.Verze = "2.6.0";
  info.Server.STK = "3201";
  info.Databaze.Host = "db<1>";
  info.Databaze.Port = 3050;
  // The value is C:\R&D\"stk".fdb: the ampersand and the quotes are escaped, the backslashes stay
  // as they are.
  info.Databaze.Soubor = "C:\\R&D\\\"stk\".fdb";
  info.Databaze.UserName = "SYSDBA";
  // Nine characters become eight asterisks, so the mask does not show the password's length.
  info.Databaze.Password = "masterkey";
  info.ISTP.Host = "192.168.1.20";
  info.ISTP.Port = 44002;
  EXPECT_EQ(
      ServerInfoToXml(info),
      "<serverInfo>\n"
      "  <server ipAdresa=\"192.168.1.20\" port=\"8080\" verze=\"2.6.0\" stk=\"3201\" />\n"
      "  <databaze ipAdresa=\"db&lt;1&gt;\" port=\"3050\" "
      "soubor=\"C:\\R&amp;D\\&quot;stk&quot;.fdb\" uzivatel=\"SYSDBA\" heslo=\"********\" />\n"
      "  <istp ipAdresa=\"192.168.1.20\" port=\"44002\" prostredi=\"\" />\n"
      "</serverInfo>\n");
}

// The tests change the global Nastaveni, so it is copied before each test and put back afterwards.
class ServerInformationTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = Nastaveni; }
  void TearDown() override { Nastaveni = saved_; }
  TNastaveni saved_;
};

TEST_F(ServerInformationTest, EnvironmentFollowsTheISTPPort) {
  struct TCase {
    int port;
    const char* sc_type;
    const char* popis;
  };
  const TCase cases[] = {
      {44001, "PROD", "produkční (ostrá) verze"},
      {44003, "SKOLENI", "školící verze"},
      {44005, "TEST", "testovací verze"},
      {44002, "", ""},
      {0, "", ""},
  };
  for (const TCase& c : cases) {
    // The current ISTP settings are read, changed in one field and stored again, so the port is
    // the only input that differs between cases. Ports outside the three known ones, such as 44002
    // and 0, give empty texts and not an error.
    TISTPSetup istp = ISTPSettings();
    istp.Port = c.port;
    SetISTPSettings(istp);
    const TServerInformation info = GetServerInformation();
    EXPECT_EQ(info.ISTP.Port, c.port);
    EXPECT_EQ(info.ISTP.SCType, c.sc_type) << c.port;
    EXPECT_EQ(info.ISTP.Popis, c.popis) << c.port;
  }
}

TEST_F(ServerInformationTest, LocalhostInAnyCaseBecomesThisComputersAddress) {
  Nastaveni.Server.STK.clear();
  Nastaveni.Server.SME = "77";
  Nastaveni.Databaze.Host = "LocalHOST";
  Nastaveni.Databaze.Password = "heslo";
  TISTPSetup istp = ISTPSettings();
  // Starts with localhost but is a different name: only a host that matches as a whole is
  // replaced.
  istp.Host = "localhost.example";
  SetISTPSettings(istp);
  const TServerInformation info = GetServerInformation();
  const std::string ip = TCommModul::GetLocalIP();
  EXPECT_EQ(info.Server.Host, ip);
  EXPECT_EQ(info.Databaze.Host, ip);
  EXPECT_EQ(info.ISTP.Host, "localhost.example");
  EXPECT_EQ(info.Server.STK, "N/A");
  EXPECT_EQ(info.Server.SME, "77");
  // The record keeps the password for the server's own use; only the document masks it.
  EXPECT_EQ(info.Databaze.Password, "heslo");
  EXPECT_EQ(info.Server.Verze, TFileUtils::GetVersionStr(3));
}

}  // namespace
