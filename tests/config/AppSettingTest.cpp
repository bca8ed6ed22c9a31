// The settings module and the server log's name.
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/String.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <iterator>
#include <string>

#include "config/dmAppSetting.h"
#include "config/uCommon.h"
#include "config/uFileUtils.h"
#include "config/uNastaveni.h"
#include "platform/uPlatform.h"
#include "tavrix_deploy.h"
#include "tests/support/TestStation.h"

namespace {

// Checks the settings module through the files it reads and writes. Most tests put a
// "SetupApp.xml" or a legacy "Tavrix Setup.xml" in a fresh station folder, call LoadSettings or
// SaveSettings, and compare the global Nastaveni, the log or the saved bytes. Loading carries
// values from file to Nastaveni and saving carries them back, so a test that edits Nastaveni must
// do it between the two calls. The fixture owns the folder and the log writer and sets both
// globals up and back for each test. The last test covers the name of the daily server log.
const std::string kBom = "\xEF\xBB\xBF";
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// The search goes on behind the inserted text, so a replacement may contain `from`: CrLf turns
// "\n" into "\r\n" and would never end if the new "\n" were found again. `from` must not be empty,
// since an empty string is found at every position and the loop would not stop.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (auto pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// Expects bare "\n" line ends. Text that already has "\r\n" would come out as "\r\r\n", so convert
// a text once, as the last step before the BOM is put in front.
std::string CrLf(const std::string& text) { return ReplaceAll(text, "\n", "\r\n"); }

/// A UTF-8 file with BOM and declaration whose root holds `body` (lines ended by "\n").
std::string Utf8Setup(const std::string& body) {
  return kBom + CrLf(kDeclaration + "<konfigurace>\n" + body + "</konfigurace>\n");
}

// "SetupApp.xml" as SaveSettings("ALL") writes it from the defaults, typed by hand.
// @PASSWORD@ and @SUPERVISION@ stand for the build's deployment values.
const char* const kNewFile = R"(<?xml version="1.0" encoding="utf-8"?>
<!-- ============================================= -->
<!-- =                                           = -->
<!-- =  Konfiguracni soubor pro aplikace Velmont  = -->
<!-- =                                           = -->
<!-- ============================================= -->
<!-- Konfiguracni soubor je univerzalni a spolecny -->
<!-- pro vsechny aplikace programove skupiny -->
<konfigurace>
  <!-- ==================================== -->
  <!-- =                                  = -->
  <!-- =  Komunikace s databazi Firebird  = -->
  <!-- =                                  = -->
  <!-- ==================================== -->
  <!-- Databaze Firebird min. verze 2.5.7 je pouzita pro ukladani dat. -->
  <!-- Ovladac DB Firebird musi byt nainstalovan na vsech pocitacich, -->
  <!-- ktere komunikuji s centralni databazi. -->
  <databaze>
    <!-- Nastaveni IP adresy pocitace, kde je fyzicky umistena databaze. -->
    <!-- Je-li databaze na tomto pocitaci, je zadano "localhost". -->
    <host>localhost</host>
    <!-- Port pro komunikaci mezi databazovym serverem a jeho klienty. -->
    <!-- Pokud se nedari zpovoznit komunikaci mezi klientem a DB po siti, -->
    <!-- je potreba zkontrolovat povoleni pruchodu branou Firewall. -->
    <!-- Je-li pocitac zarazen do skupiny, ktera je nastavena jako verejna, -->
    <!-- je nutne nastavit pruchod firewallem manualne. -->
    <port>3050</port>
    <!-- Uzivatelske jmeno pro pristup k databazovym tabulkam. -->
    <!-- Zmena jmena nebo hesla muze mit za nasledek nedostupnost -->
    <!-- databaze pro ostatni pocitace. -->
    <uzivatel>SYSDBA</uzivatel>
    <!-- Pristupove heslo pro pristup k databazovym tabulkam. -->
    <heslo>@PASSWORD@</heslo>
    <!-- Adresar, kde se fyzicky nachazi databaze. Nezalezi na tom, zda se -->
    <!-- k databazi pristupuje na tomto pocitaci nebo z jineho pocitace -->
    <!-- v siti. Udava se cesta k DB souborum na serverovem pocitaci. -->
    <dbPath>C:\Databaze\</dbPath>
    <!-- Nazev souboru databaze. Pro pripojeni k databazi je pouzit spolecne -->
    <!-- s adresarem umisteni databaze (viz polozka vyse). -->
    <dbName>TAVRIX.FDB</dbName>
    <!-- Ovladac pro pristup k databazi Firebird. Bez knihovny ovladace nelze -->
    <!-- otevrit databazi pro praci s tabulkami. -->
    <fbClient/>
  </databaze>
  <!-- ================================== -->
  <!-- =                                = -->
  <!-- =  Nastaveni ISTP-StationClient  = -->
  <!-- =                                = -->
  <!-- ================================== -->
  <!-- Na pocitaci mohou byt spusteny dve verze ISTP-SC: -->
  <!-- port 44001 - ISTP-SC-PROD - produkcni (ostra) verze -->
  <!-- port 44003 - ISTP-SC-SKOLENI - skolici a testovaci verze -->
  <!-- Tavrix Server muze komunikovat v dane chvili -->
  <!-- POUZE s jednou verzi ISTP -->
  <ISTP-SC>
    <!-- Komunikacni protokol s ISTP-SC. Vychozi nastaveni je -->
    <!-- HTTP, muze vsak byt pozdeji zmeneno na sifrovane HTTPS -->
    <protocol>http</protocol>
    <!-- Nastaveni adresy pocitace se spustenym ISTP-SC klientem. -->
    <!-- V soucasnosti podporovan pouze mistni pocitac = LOCALHOST -->
    <host>localhost</host>
    <!-- Komunikacni port ISTP-SC - podle pouziti terminalu -->
    <port>44001</port>
    <!-- Komunikacni token pro komunikaci aplikaci s ISTP-SC -->
    <deviceToken/>
  </ISTP-SC>
  <!-- =================================== -->
  <!-- =                                 = -->
  <!-- =  Nastaveni komunikacnich portu  = -->
  <!-- =                                 = -->
  <!-- =================================== -->
  <!-- Porty serveru pro komunikaci: -->
  <!-- port 7777 - meziaplikacni zpravy (Broadcast) -->
  <!-- port 8080 - komunikace s ostatnimi aplikacemi -->
  <server>
    <!-- Port pro vyhledani ostatnich aplikaci v siti -->
    <broadcast>7777</broadcast>
    <!-- Port pro vymenu dat mezi aplikacemi -->
    <port>8080</port>
  </server>
  <!-- =================================== -->
  <!-- =                                 = -->
  <!-- =  Nastaveni ladeni verzi serveru = -->
  <!-- =                                 = -->
  <!-- =================================== -->
  <!-- Jednotlive procedury se mohou chovat ruzne pro ruzne -->
  <!-- verze mobilnich aplikaci. Pokud je uvedeno u procedury -->
  <!-- nepouzivani nove verze, chova se procedura jako by byla -->
  <!-- data prijata od stare verze mobilni aplikace. -->
  <NewProcedures>
    <!-- Simulace provozu bez ISTP-SC. Pouze pro ladeni!!! -->
    <ignoreISTP>0</ignoreISTP>
    <!-- Pouziti nove verze procedury pro zahajeni prohlidky -->
    <inspectionStart>1</inspectionStart>
    <!-- Pouziti nove verze procedury pro ukonceni prohlidky -->
    <inspectionClose>1</inspectionClose>
    <!-- Pouziti nove verze procedury pro odeslani fotografie -->
    <sendPhoto>1</sendPhoto>
    <!-- Pouziti nove verze procedury pro mazani fotografie -->
    <delPhoto>1</delPhoto>
    <!-- Pouziti nove verze procedury pro odeslani dat mereni emisi -->
    <sendMeasurement>1</sendMeasurement>
  </NewProcedures>
  <!-- ========================== -->
  <!-- =                        = -->
  <!-- =  Aktualizace aplikace  = -->
  <!-- =                        = -->
  <!-- ========================== -->
  <!-- Nasledujici nastaveni si ukladaji aplikace samy. -->
  <!-- Nize uvedene nastaveni NEMENTE!, jinak muze dojit -->
  <!-- k nefunkcnosti samocinnych aktualizaci. -->
  <aktualizace>
    <!-- Adresa pro stahovani novych verzi sw -->
    <url/>
    <!-- Vypnuti aktualizaci (napr. neverejne stanice) -->
    <povoleno>1</povoleno>
    <!-- Interval vyhledani aktualizaci v sekundach -->
    <!-- minimalni hodnota intervalu je 5 minut (5x60=300) -->
    <interval>1800</interval>
  </aktualizace>
  <!-- ============================ -->
  <!-- Dohled nad cinnosti aplikace -->
  <!-- ============================ -->
  <!-- Dohledova cast aplikace ma za ukol v pravidelnych intervalech -->
  <!-- odesilat na dohledove centrum informaci, ze je aplikace funkcni. -->
  <!-- V ramci dohledu dostava informace z centra o systemovych zmenach, -->
  <!-- napr. zmena adresy, odkud se stahuji aktualizace, zmeny sifrovani -->
  <!-- pri komunikaci s IS TP a dalsi dulezita nastaveni, ktera jsou NUTNA -->
  <!-- pro spravny chod aplikaci. Pokud dojde ke svevolne zmene nize -->
  <!-- uvedenych nastaveni, muze dojit k nepredvidatelnemu chovani aplikace, -->
  <!-- coz muze mit za nasledek nefunkcnost celeho programoveho baliku. -->
  <!-- **************************************************** -->
  <!-- !! NASLEDUJICI NASTAVENI V ZADNEM PRIPADE NEMENTE !! -->
  <!-- **************************************************** -->
  <appInfo>
    <!-- druh komunikacniho protokolu s dohledovym centrem -->
    <protokol>https</protokol>
    <!-- adresa dohledoveho centra aplikaci -->
    <url>@SUPERVISION@</url>
    <!-- stranka, ktera prijima informace pro dohledove centrum -->
    <pageName>index.php</pageName>
    <!-- typ zabezpeceneho komunikacniho protokolu -->
    <!-- podporovany jsou: SSL2, SSL2.3, SSL3, TLS1, TLS1.1, TLS1.2 -->
    <sslMethod>TLS1.2</sslMethod>
    <!-- mod zabezpecene komunikace -->
    <!-- podporovane moznosti: Unassigned, Client, Server, Both -->
    <sslMode>Unassigned</sslMode>
    <!-- casovy interval v sec pro odeslani informace o cinnosti -->
    <interval>300</interval>
  </appInfo>
</konfigurace>
)";

// The placeholders are filled in at run time because the deployment values belong to the build, so
// the expected file follows them without an edit here. The raw string starts with the declaration
// directly after its opening bracket, which puts "<?xml" right behind the BOM.
std::string NewFileBytes() {
  std::string text = ReplaceAll(kNewFile, "@PASSWORD@", tavrix::deploy::kDefaultDbPassword);
  text = ReplaceAll(text, "@SUPERVISION@", tavrix::deploy::kSupervisionHost);
  return kBom + CrLf(text);
}

/// A station folder with the folder fields set as at load, a log writer whose current file is
/// "test.log" of the station, and a settings module.
class AppSettingTest : public ::testing::Test {
 protected:
  // Nastaveni and FileUtils are globals shared by all tests of the program, so the record is
  // replaced as a whole before the folders are set. The members already exist when this body runs,
  // so the address of writer_ can be handed out here.
  AppSettingTest() {
    Nastaveni = TNastaveni{};
    Nastaveni.Slozka = StationFolders(station_.Folder());
    FileUtils = &writer_;
    writer_.SetLogFileName(station_.PathOf("test.log"));
  }
  // The body runs before the members are destroyed, so FileUtils is cleared while writer_ still
  // exists and never points to a dead object. It goes through writer_ and not through FileUtils,
  // because a test may have set the global to null itself.
  ~AppSettingTest() override {
    writer_.SetLogFileName("");
    FileUtils = nullptr;
    Nastaveni = TNastaveni{};
  }

  /// The log so far in UTF-8, without time stamps.
  std::string Log() const {
    // A load that logged nothing leaves no file, which reads as an empty log here. The log is
    // stored in the ANSI code page, so it is converted to compare with the UTF-8 literals of the
    // tests.
    if (!station_.Exists("test.log")) return "";
    return platform::AnsiToUtf8(testsupport::WithoutTimeStamps(station_.ReadFile("test.log")));
  }
  // What one load of a readable "SetupApp.xml" logs: a blank line, the heading and the path.
  // Folder() ends with a separator, so the file name is simply appended. A load without a file
  // logs the heading alone, and a legacy file has lines of its own.
  std::string LoadLog() const {
    return "\r\nNačtení konfigurace\r\n- soubor: " + station_.Folder() + "SetupApp.xml\r\n";
  }
  // The bytes go to the file as given, so the caller chooses BOM, encoding and line ends;
  // Utf8Setup gives the usual form.
  void WriteSetup(const std::string& bytes) { station_.WriteFile("SetupApp.xml", bytes); }
  std::string ReadSetup() const { return station_.ReadFile("SetupApp.xml"); }

  // Must stay declared before writer_: members are built in this order and the initializer of
  // writer_ already asks for the folder. Destruction runs the other way round, so the writer is
  // gone before the station is.
  testsupport::TTestStation station_;
  TFileUtils writer_{station_.Folder() + "Self.Log"};
  TAppSetting setting_;
};

// The record holds settings and also run-time state such as the start time and the folders.
// InitSettings must set the first kind and leave the second alone, so both a start time and the
// folders are in place before the call.
TEST_F(AppSettingTest, InitSettingsSetsEveryDefault) {
  Nastaveni.Server.Spusteno = Poco::DateTime(2024, 1, 18, 7, 0, 0);
  setting_.InitSettings();
  const auto& n = Nastaveni;
  std::string fb_client;
  // The default client library depends on the machine: the first path of the platform's list that
  // exists wins, and the value stays empty when none does. The test repeats that search, so it
  // passes with or without Firebird installed.
  for (const std::string& path : platform::DefaultFirebirdClientPaths()) {
    if (Poco::File(path).exists()) {
      fb_client = path;
      break;
    }
  }
  EXPECT_EQ(n.Databaze.FBClient, fb_client);
  EXPECT_EQ(n.Databaze.Interval, 10);
  EXPECT_EQ(n.Databaze.Host, "localhost");
  EXPECT_EQ(n.Databaze.Port, 3050);
  EXPECT_EQ(n.Databaze.UserName, "SYSDBA");
  EXPECT_EQ(n.Databaze.Password, tavrix::deploy::kDefaultDbPassword);
  EXPECT_EQ(n.Databaze.Charset, "WIN1250");
  EXPECT_EQ(n.Databaze.Protocol, "firebird-2.5");
  EXPECT_EQ(n.Databaze.Adresar, "C:\\Databaze\\");
  EXPECT_EQ(n.Databaze.Soubor, "TAVRIX.FDB");
  EXPECT_EQ(n.Server.Verze, "2.6.0");
  // 132608 is 2 * 65536 + 6 * 256 + 0, the three parts of "2.6.0" above, so the two expectations
  // change together.
  EXPECT_EQ(n.Server.KodVerze, 132608);
  EXPECT_EQ(n.Server.Host, "localhost");
  EXPECT_EQ(n.Server.Port, 8080);
  EXPECT_EQ(n.Server.Broadcast, 7777);
  EXPECT_EQ(n.Server.BroadcastAddress, tavrix::deploy::kBroadcastAddress);
  EXPECT_EQ(n.Server.Spusteno, Poco::DateTime(2024, 1, 18, 7, 0, 0)) << "not a setting";
  EXPECT_TRUE(n.Server.STK.empty() && n.Server.SME.empty());
  EXPECT_EQ(n.ISTP.Protocol, "http");
  EXPECT_EQ(n.ISTP.Host, "localhost");
  EXPECT_EQ(n.ISTP.Port, 44001);
  EXPECT_EQ(n.ISTP.SCType, "PROD");
  EXPECT_TRUE(n.ISTP.DeviceToken.empty() && n.ISTP.Popis.empty());
  EXPECT_FALSE(n.Verze.IgnoreISTP);
  EXPECT_TRUE(n.Verze.InspectionStart && n.Verze.InspectionClose && n.Verze.SendPhoto &&
              n.Verze.DelPhoto && n.Verze.SendMeasurement);
  EXPECT_EQ(n.Aktualizace.URL, "");
  EXPECT_EQ(n.Aktualizace.Povoleno, 1);
  EXPECT_EQ(n.Aktualizace.Interval, 1800);
  EXPECT_EQ(n.Dohled.Protocol, "https");
  EXPECT_EQ(n.Dohled.URL, tavrix::deploy::kSupervisionHost);
  EXPECT_EQ(n.Dohled.PageName, "index.php");
  EXPECT_EQ(n.Dohled.SSL.Method, TSSLMethod::TLS1_2);
  EXPECT_EQ(n.Dohled.SSL.Mode, TSSLMode::Unassigned);
  EXPECT_EQ(n.Dohled.Interval, 300);
  EXPECT_EQ(n.Slozka.AppPath, station_.Folder()) << "folders are not settings";
}

// Compares whole files, so the order of sections and keys, the comments, the indentation, the BOM
// and the line ends are all part of what is kept.
TEST_F(AppSettingTest, SaveAllFromDefaultsWritesTheNewFileByteForByte) {
  setting_.InitSettings();
  // InitSettings may have found a client library on this machine. The path is cleared so that the
  // key is written as "<fbClient/>", as in the expected text, wherever the test runs.
  Nastaveni.Databaze.FBClient = "";
  setting_.SaveSettings("ALL");
  EXPECT_EQ(ReadSetup(), NewFileBytes());
  // Saving a complete file again changes nothing.
  setting_.SaveSettings("all");
  // The second call passes "all" in small letters, so this also shows that the selector ignores
  // letter case and that comments already in the file are not added twice.
  EXPECT_EQ(ReadSetup(), NewFileBytes());
}

// Saving merges into the file on disk: a key that exists keeps its place, and a missing one goes
// to the end of its section together with its comment. Unknown elements, their attributes and
// foreign comments survive. Only the layout is made uniform, so tabs become two spaces and the
// one-line server section is spread over several lines.
TEST_F(AppSettingTest, SavingAFileWithoutHesloAppendsItsCommentAndKeyAndKeepsTheRest) {
  WriteSetup(kBom + CrLf(R"(<?xml version="1.0" encoding="utf-8"?>
<!-- hlavicka -->
<konfigurace>
	<!-- vlastni poznamka -->
	<databaze>
		<!-- adresa -->
		<host>db.stanice</host>
		<neznamy a="1&amp;2">x &lt; y</neznamy>
		<port>3051</port>
		<uzivatel>TECHNIK</uzivatel>
		<dbPath>D:\Data\</dbPath>
		<dbName>STK.FDB</dbName>
		<fbClient>C:\fb\fbclient.dll</fbClient>
		<interval>20</interval>
	</databaze>
	<server><port>9090</port><broadcast>7000</broadcast></server>
</konfigurace>
)"));
  // 2 because aktualizace and appInfo are missing. The load must come before the save, or the
  // values in the record would not be those of the file and would replace them.
  ASSERT_EQ(setting_.LoadSettings(), 2);
  setting_.SaveSettings("databaze");
  const std::string expected = R"(<?xml version="1.0" encoding="utf-8"?>
<!-- hlavicka -->
<konfigurace>
  <!-- vlastni poznamka -->
  <databaze>
    <!-- adresa -->
    <host>db.stanice</host>
    <neznamy a="1&amp;2">x &lt; y</neznamy>
    <port>3051</port>
    <uzivatel>TECHNIK</uzivatel>
    <dbPath>D:\Data\</dbPath>
    <dbName>STK.FDB</dbName>
    <fbClient>C:\fb\fbclient.dll</fbClient>
    <interval>20</interval>
    <!-- Pristupove heslo pro pristup k databazovym tabulkam. -->
    <heslo>@PASSWORD@</heslo>
  </databaze>
  <server>
    <port>9090</port>
    <broadcast>7000</broadcast>
  </server>
</konfigurace>
)";
  // The password comes from the default that the load left in place for the missing key. The
  // absent sections are not created and server gets no comments, because only databaze was
  // selected.
  EXPECT_EQ(ReadSetup(),
            kBom + CrLf(ReplaceAll(expected, "@PASSWORD@", tavrix::deploy::kDefaultDbPassword)));
}

// Starts from a complete file, so each difference after the two saves must come from the selected
// sections. "istp-sc" selects the element of that name in any letter case, while "Ladeni" selects
// NewProcedures, whose selector differs from its element name.
TEST_F(AppSettingTest, SaveWritesOnlyTheNamedSectionAnyLetterCase) {
  setting_.InitSettings();
  Nastaveni.Databaze.FBClient = "";
  setting_.SaveSettings("ALL");
  Nastaveni.ISTP.Host = "10.0.0.7";
  Nastaveni.ISTP.Port = 44003;
  Nastaveni.ISTP.DeviceToken = "a<b>&c";
  Nastaveni.Server.Port = 9999;  // not selected: stays 8080 in the file
  Nastaveni.Verze.IgnoreISTP = true;
  Nastaveni.Verze.SendPhoto = false;
  setting_.SaveSettings("istp-sc");
  setting_.SaveSettings("Ladeni");
  std::string expected = NewFileBytes();
  // "<host>localhost</host>" also stands in the databaze section. The start of the comment that
  // follows is part of the search, so only the host of ISTP-SC is replaced.
  expected = ReplaceAll(expected, "<host>localhost</host>\r\n    <!-- Komunikacni port",
                        "<host>10.0.0.7</host>\r\n    <!-- Komunikacni port");
  expected = ReplaceAll(expected, "<port>44001</port>", "<port>44003</port>");
  // The token holds characters with a meaning in XML: "a<b>&c" must be stored as
  // "a&lt;b&gt;&amp;c", and the empty "<deviceToken/>" becomes a pair of tags.
  expected = ReplaceAll(expected, "<deviceToken/>", "<deviceToken>a&lt;b&gt;&amp;c</deviceToken>");
  expected = ReplaceAll(expected, "<ignoreISTP>0<", "<ignoreISTP>1<");
  expected = ReplaceAll(expected, "<sendPhoto>1<", "<sendPhoto>0<");
  EXPECT_EQ(ReadSetup(), expected);
  setting_.SaveSettings("nothing");
  EXPECT_EQ(ReadSetup(), expected) << "an unknown section rewrites the file unchanged";
}

// One file for the load result test, described by the sections it contains. An initializer_list
// does not own its strings' array; that array lives as long as the `cases` array it is written in,
// so do not copy a case out of that scope.
struct ResultCase {
  const char* name;
  std::initializer_list<const char*> sections;
  int expected;
};

// The codes are not added up: without server the result is 1, and without server and appInfo it is
// 2, not 3. Letter case counts in the file, so "Databaze" and "istp-sc" are taken as missing and
// give 1, although SaveSettings accepts its selector in any case.
TEST_F(AppSettingTest, LoadResultIsTheCodeOfTheLastMissingSection) {
  const ResultCase cases[] = {
      {"all present",
       {"databaze", "ISTP-SC", "server", "NewProcedures", "aktualizace", "appInfo"},
       0},
      {"server missing", {"databaze", "ISTP-SC", "NewProcedures", "aktualizace", "appInfo"}, 1},
      {"server and appInfo missing", {"databaze", "ISTP-SC", "NewProcedures", "aktualizace"}, 2},
      {"databaze missing", {"ISTP-SC", "server", "NewProcedures", "aktualizace", "appInfo"}, 1},
      {"aktualizace missing", {"databaze", "ISTP-SC", "server", "NewProcedures", "appInfo"}, 2},
      {"no section at all", {}, 2},
      {"names differ in case",
       {"Databaze", "istp-sc", "server", "NewProcedures", "aktualizace", "appInfo"},
       1},
  };
  for (const ResultCase& c : cases) {
    std::string body;
    // An empty element such as "  <server/>" is enough for a section to count as present; missing
    // keys do not affect the result.
    for (const char* section : c.sections) body += std::string("  <") + section + "/>\n";
    WriteSetup(Utf8Setup(body));
    EXPECT_EQ(setting_.LoadSettings(), c.expected) << c.name;
  }
  // The log file grows over the whole loop, so it holds one LoadLog() for each case. Missing
  // sections show only in the result and add no line of their own.
  EXPECT_EQ(Log(), [&] {
    std::string log;
    for (std::size_t i = 0; i < std::size(cases); ++i) log += LoadLog();
    return log;
  }());
}

// With neither the new nor the legacy file present, the log has the heading but no path. Loading
// does not create the file; that is left to SaveSettings.
TEST_F(AppSettingTest, NoFileGivesOneWithDefaults) {
  EXPECT_EQ(setting_.LoadSettings(), 1);
  EXPECT_EQ(Log(), "\r\nNačtení konfigurace\r\n");
  EXPECT_EQ(Nastaveni.Server.Port, 8080);
  EXPECT_FALSE(station_.Exists("SetupApp.xml"));
}

// Follows the way from an incomplete file to a complete one: the result goes from 1 to 2 as
// appInfo goes missing too, and after saving "ALL" the absent sections exist, so the next load
// gives 0.
TEST_F(AppSettingTest, ServerMissingThenAppInfoToo) {
  const std::string others = "  <databaze/>\n  <ISTP-SC/>\n  <NewProcedures/>\n  <aktualizace/>\n";
  WriteSetup(Utf8Setup(others + "  <appInfo/>\n"));
  EXPECT_EQ(setting_.LoadSettings(), 1);
  WriteSetup(Utf8Setup(others));
  EXPECT_EQ(setting_.LoadSettings(), 2);
  setting_.SaveSettings("ALL");
  ASSERT_EQ(setting_.LoadSettings(), 0);
  EXPECT_NE(ReadSetup().find("<broadcast>7777</broadcast>\r\n"), std::string::npos);
  EXPECT_NE(ReadSetup().find("<port>8080</port>\r\n"), std::string::npos);
}

// A file with mismatched tags gives the same result 1 as no file at all; only the log tells them
// apart. Saving has to merge into the existing file, so it throws when that file cannot be parsed
// and leaves the bytes as they are, which lets the user still repair them by hand.
TEST_F(AppSettingTest, UnparsableFileGivesOneLogsWhyAndIsNeverOverwritten) {
  const std::string broken = Utf8Setup("  <databaze>\n  </server>\n");
  WriteSetup(broken);
  EXPECT_EQ(setting_.LoadSettings(), 1);
  const std::string log = Log();
  const std::string prefix = LoadLog() + "Konfigurační soubor nelze přečíst: ";
  ASSERT_EQ(log.substr(0, prefix.size()), prefix) << log;
  // The 2 is the closing "\r\n", so being larger means that at least one character of the reason
  // stands between prefix and line end.
  EXPECT_GT(log.size(), prefix.size() + 2) << "the reason follows";
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  // The first line end behind the prefix must also be the last one of the log, which holds only if
  // the parser's message was written without line breaks.
  EXPECT_EQ(log.find("\r\n", prefix.size()), log.size() - 2) << "one line";
  EXPECT_THROW(setting_.SaveSettings("ALL"), Poco::Exception);
  EXPECT_EQ(ReadSetup(), broken);
}

// The legacy file is tried when "SetupApp.xml" does not exist. If it cannot be parsed, the result
// is 1 as for a broken new file, and nothing is created in its place.
TEST_F(AppSettingTest, UnparsableLegacyFileGivesOne) {
  station_.WriteFile("Tavrix Setup.xml", "not xml at all");
  EXPECT_EQ(setting_.LoadSettings(), 1);
  // rfind with position 0 can match only at the very start, so it returns 0 exactly when the log
  // begins with this text. The reason behind it is left open, as it comes from the parser.
  EXPECT_EQ(
      Log().rfind("\r\nNačtení konfigurace\r\n- načtení ze zastaralé verze souboru\r\nSoubor: " +
                      station_.Folder() + "Tavrix Setup.xml\r\nKonfigurační soubor nelze přečíst: ",
                  0),
      0u);
  EXPECT_FALSE(station_.Exists("SetupApp.xml"));
}

// Covers the move from the legacy file to the new one. Its root is "nastaveni" and not
// "konfigurace", and some of its keys are passed over. A save then writes "SetupApp.xml" and
// leaves the legacy file untouched, and from then on the new file is the one loaded.
TEST_F(AppSettingTest, LegacyFileIsReadLoggedAndSavedAsTheNewFile) {
  const std::string legacy = CrLf(R"(<?xml version="1.0" encoding="utf-8"?>
<nastaveni>
  <ISTP-SC>
    <protocol>https</protocol>
    <host>10.0.0.5</host>
    <port>44003</port>
    <deviceToken>token-1</deviceToken>
  </ISTP-SC>
  <databaze>
    <fbClient>C:\Firebird\fbclient.dll</fbClient>
    <interval>99</interval>
    <host>db.stanice</host>
    <port>3051</port>
    <uzivatel>TECHNIK</uzivatel>
    <heslo>tajne</heslo>
    <znakovaSada>UTF8</znakovaSada>
    <protokol>firebirdd-2.5</protokol>
    <dbName>D:\Data\STK\TAVRIX2.FDB</dbName>
  </databaze>
  <server>
    <port></port>
    <broadcast>7000</broadcast>
  </server>
</nastaveni>
)");
  station_.WriteFile("Tavrix Setup.xml", legacy);
  ASSERT_EQ(setting_.LoadSettings(), 2);
  // Unlike a load of the new file, a legacy load reports on the ISTP-SC and databaze sections, one
  // line each.
  EXPECT_EQ(Log(),
            "\r\nNačtení konfigurace\r\n- načtení ze zastaralé verze souboru\r\nSoubor: " +
                station_.Folder() +
                "Tavrix Setup.xml\r\nNastavení \"ISTP-SC\": OK\r\nNastavení \"Firebird\": OK\r\n");
  const auto& n = Nastaveni;
  EXPECT_EQ(n.ISTP.Protocol, "http") << "not read from the legacy file";
  EXPECT_EQ(n.ISTP.Host, "10.0.0.5");
  EXPECT_EQ(n.ISTP.Port, 44003);
  // Not a key of the file: it is derived from the port, where 44003 gives "SKOLENI" and 44001
  // gives "PROD".
  EXPECT_EQ(n.ISTP.SCType, "SKOLENI");
  EXPECT_EQ(n.ISTP.DeviceToken, "token-1");
  EXPECT_EQ(n.Databaze.FBClient, "C:\\Firebird\\fbclient.dll");
  EXPECT_EQ(n.Databaze.Interval, 10) << "not read from the legacy file";
  EXPECT_EQ(n.Databaze.Host, "db.stanice");
  EXPECT_EQ(n.Databaze.Port, 3051);
  EXPECT_EQ(n.Databaze.UserName, "TECHNIK");
  EXPECT_EQ(n.Databaze.Password, "tajne");
  EXPECT_EQ(n.Databaze.Charset, "UTF8");
  EXPECT_EQ(n.Databaze.Protocol, "firebirdd-2.5");
  // The legacy dbName holds the full path and is split behind its last backslash:
  // "D:\Data\STK\TAVRIX2.FDB" gives the folder "D:\Data\STK\" and the file "TAVRIX2.FDB". The new
  // file stores the two as dbPath and dbName.
  EXPECT_EQ(n.Databaze.Adresar, "D:\\Data\\STK\\");
  EXPECT_EQ(n.Databaze.Soubor, "TAVRIX2.FDB");
  // The port element is there but empty, which counts as no value, so the default stays while the
  // broadcast port beside it is taken from the file.
  EXPECT_EQ(n.Server.Port, 8080);
  EXPECT_EQ(n.Server.Broadcast, 7000);

  setting_.SaveSettings("ALL");
  EXPECT_EQ(station_.ReadFile("Tavrix Setup.xml"), legacy);
  const std::string saved = ReadSetup();
  // Charset and protocol are read from a legacy file but have no key in the new one.
  EXPECT_EQ(saved.find("znakovaSada"), std::string::npos);
  // The search includes the start of the value because appInfo has a protokol key too, and that
  // one is rightly in the file.
  EXPECT_EQ(saved.find("<protokol>firebirdd"), std::string::npos);
  EXPECT_NE(saved.find("<dbPath>D:\\Data\\STK\\</dbPath>"), std::string::npos);
  EXPECT_NE(saved.find("<dbName>TAVRIX2.FDB</dbName>"), std::string::npos);
  // The new file is complete and now takes precedence. "UTF8" was not carried over, so the
  // character set is back at its default, while the database name set by the legacy file survives.
  ASSERT_EQ(setting_.LoadSettings(), 0);
  EXPECT_EQ(Nastaveni.Databaze.Charset, "WIN1250");
  EXPECT_EQ(Nastaveni.Databaze.Protocol, "firebird-2.5");
  EXPECT_EQ(Nastaveni.Databaze.Soubor, "TAVRIX2.FDB");
}

// A legacy file without ISTP-SC and databaze is still a successful load: each missing section is
// logged as CHYBA, its defaults stay, and the server section is read all the same.
TEST_F(AppSettingTest, LegacyFileWithoutSectionsLogsChyba) {
  station_.WriteFile("Tavrix Setup.xml",
                     "<konfigurace><server><port>81</port></server></konfigurace>");
  ASSERT_EQ(setting_.LoadSettings(), 2);
  const std::string log = Log();
  // Skips the heading and the path, which changes from run to run; the first "Nastavení" in the
  // log starts the report on the sections.
  EXPECT_EQ(log.substr(log.find("Nastavení")),
            "Nastavení \"ISTP-SC\": CHYBA\r\nNastavení \"Firebird\": CHYBA\r\n");
  EXPECT_EQ(Nastaveni.Server.Port, 81);
  EXPECT_EQ(Nastaveni.ISTP.Port, 44001);
}

// A number counts only if the whole text is one that fits: "12abc" is not read as 12, nor "7.5" as
// 7, and "99999999999" is beyond 32 bits. The file has all six sections, so the result stays 0 and
// bad numbers show only in the values.
TEST_F(AppSettingTest, NumbersThatDoNotParseTakeTheKeysDefault) {
  const char* body = R"(  <databaze><interval>%</interval><port>%</port></databaze>
  <ISTP-SC><port>%</port></ISTP-SC>
  <server><broadcast>%</broadcast><port>%</port></server>
  <NewProcedures><ignoreISTP>%</ignoreISTP><inspectionStart>%</inspectionStart><inspectionClose>%</inspectionClose><sendPhoto>%</sendPhoto><delPhoto>%</delPhoto><sendMeasurement>%</sendMeasurement></NewProcedures>
  <aktualizace><povoleno>%</povoleno><interval>%</interval></aktualizace>
  <appInfo><interval>%</interval></appInfo>
)";
  for (const char* junk : {"12abc", "x", "1,000", "99999999999", "7.5"}) {
    WriteSetup(Utf8Setup(ReplaceAll(body, "%", junk)));
    ASSERT_EQ(setting_.LoadSettings(), 0) << junk;
    const auto& n = Nastaveni;
    EXPECT_EQ(n.Databaze.Interval, 10) << junk;
    EXPECT_EQ(n.Databaze.Port, 3050) << junk;
    // The exception among the ports: text that does not parse gives 0 here, not 44001, and 0
    // belongs to no known environment, so the type below becomes "UNKNOWN". An empty port element,
    // in contrast, leaves 44001 and "PROD".
    EXPECT_EQ(n.ISTP.Port, 0) << junk;
    EXPECT_EQ(n.ISTP.SCType, "UNKNOWN") << junk;
    EXPECT_EQ(n.Server.Broadcast, 7777) << junk;
    EXPECT_EQ(n.Server.Port, 8080) << junk;
    EXPECT_FALSE(n.Verze.IgnoreISTP) << junk;
    EXPECT_TRUE(n.Verze.InspectionStart && n.Verze.InspectionClose && n.Verze.SendPhoto &&
                n.Verze.DelPhoto && n.Verze.SendMeasurement)
        << junk;
    EXPECT_EQ(n.Aktualizace.Povoleno, 1) << junk;
    EXPECT_EQ(n.Aktualizace.Interval, 1800) << junk;
    EXPECT_EQ(n.Dohled.Interval, 300) << junk;
  }
}

// Valid numbers are taken without a range check, and ports keep their low 16 bits. A switch is on
// for any number other than 0, so 5 turns ignoreISTP on.
TEST_F(AppSettingTest, NumbersAreReadAndPortsKeptInSixteenBits) {
  WriteSetup(Utf8Setup(R"(  <databaze><interval>20</interval><port>3051</port></databaze>
  <ISTP-SC><port>44003</port></ISTP-SC>
  <server><broadcast>-1</broadcast><port>70000</port></server>
  <NewProcedures><ignoreISTP>5</ignoreISTP><inspectionStart>0</inspectionStart><sendPhoto>0</sendPhoto></NewProcedures>
  <aktualizace><povoleno>0</povoleno><interval>600</interval></aktualizace>
  <appInfo><interval>60</interval></appInfo>
)"));
  ASSERT_EQ(setting_.LoadSettings(), 0);
  const auto& n = Nastaveni;
  EXPECT_EQ(n.Databaze.Interval, 20);
  EXPECT_EQ(n.Databaze.Port, 3051);
  // -1 has all bits set, and its low 16 bits are 65535.
  EXPECT_EQ(n.Server.Broadcast, 65535);
  // 70000 - 65536 = 4464 is what remains of the port.
  EXPECT_EQ(n.Server.Port, 70000 & 0xFFFF);
  EXPECT_TRUE(n.Verze.IgnoreISTP);
  EXPECT_FALSE(n.Verze.InspectionStart);
  // The file has no inspectionClose, so this switch keeps its default, which is on, while its
  // neighbours are turned off by their 0.
  EXPECT_TRUE(n.Verze.InspectionClose);
  EXPECT_FALSE(n.Verze.SendPhoto);
  EXPECT_EQ(n.Aktualizace.Povoleno, 0);
  EXPECT_EQ(n.Aktualizace.Interval, 600);
  EXPECT_EQ(n.Dohled.Interval, 60);
}

// The settings know only the environments stations run: the test environment's port 44005 is
// "UNKNOWN" here, though the server information names it.
TEST_F(AppSettingTest, ScTypeNamesOnlyTheStationEnvironments) {
  const struct {
    const char* port;
    int expected_port;
    const char* sc_type;
  } cases[] = {{"44001", 44001, "PROD"},
               {"44003", 44003, "SKOLENI"},
               {"44005", 44005, "UNKNOWN"},
               {"", 44001, "PROD"}};
  // The empty port in the last case leaves the default 44001, and the type follows from that
  // value. The result of the load is not checked, since these files lack the other sections.
  for (const auto& c : cases) {
    WriteSetup(Utf8Setup(std::string("  <ISTP-SC><port>") + c.port + "</port></ISTP-SC>\n"));
    setting_.LoadSettings();
    EXPECT_EQ(Nastaveni.ISTP.Port, c.expected_port) << c.port;
    EXPECT_EQ(Nastaveni.ISTP.SCType, c.sc_type) << c.port;
  }
}

// A value of blanks only, like the password here, counts as empty. Keys are found only directly
// under their own section and with exact letter case, so neither "Host" nor the host inside the
// nested databaze element reaches ISTP or the database settings.
TEST_F(AppSettingTest, EmptyOrMissingKeysLeaveTheDefaults) {
  WriteSetup(
      Utf8Setup("  <databaze><host></host><heslo>  </heslo><uzivatel/></databaze>\n"
                "  <ISTP-SC><Host>x</Host><databaze><host>nested</host></databaze></ISTP-SC>\n"));
  setting_.LoadSettings();
  EXPECT_EQ(Nastaveni.Databaze.Host, "localhost");
  EXPECT_EQ(Nastaveni.Databaze.Password, tavrix::deploy::kDefaultDbPassword);
  EXPECT_EQ(Nastaveni.Databaze.UserName, "SYSDBA");
  EXPECT_EQ(Nastaveni.ISTP.Host, "localhost") << "names match with letter case";
}

// The names are given in small letters, so finding the usual spelling after the save proves that
// the file was rewritten from the enum value and not just kept.
TEST_F(AppSettingTest, SslNamesAreReadInAnyCaseAndWrittenInTheirSpelling) {
  const char* methods[] = {"SSL2", "SSL2.3", "SSL3", "TLS1", "TLS1.1", "TLS1.2"};
  const char* modes[] = {"Unassigned", "Client", "Server", "Both"};
  // The index is also the expected enum value, so both arrays must list the names in the order of
  // TSSLMethod and TSSLMode. There are six methods but four modes, so the modes wrap: index 4
  // pairs "TLS1.1" with "Unassigned" and 5 pairs "TLS1.2" with "Client".
  for (int i = 0; i < 6; ++i) {
    const std::string lower_method = Poco::toLower(std::string(methods[i]));
    const std::string lower_mode = Poco::toLower(std::string(modes[i % 4]));
    WriteSetup(Utf8Setup("  <appInfo><sslMethod>" + lower_method + "</sslMethod><sslMode>" +
                         lower_mode + "</sslMode></appInfo>\n"));
    setting_.LoadSettings();
    EXPECT_EQ(Nastaveni.Dohled.SSL.Method, static_cast<TSSLMethod>(i)) << methods[i];
    EXPECT_EQ(Nastaveni.Dohled.SSL.Mode, static_cast<TSSLMode>(i % 4)) << modes[i % 4];
    setting_.SaveSettings("APPINFO");
    const std::string saved = ReadSetup();
    // The tags are part of the search because the comment written for a missing key lists the same
    // names.
    EXPECT_NE(saved.find(std::string("<sslMethod>") + methods[i] + "</sslMethod>"),
              std::string::npos);
    EXPECT_NE(saved.find(std::string("<sslMode>") + modes[i % 4] + "</sslMode>"),
              std::string::npos);
  }
  WriteSetup(Utf8Setup("  <appInfo><sslMethod>TLS1.3</sslMethod><sslMode>x</sslMode></appInfo>\n"));
  setting_.LoadSettings();
  // Unknown names give the defaults. The loop ended with mode Client, so Unassigned below shows
  // that the value was set again and not left from the load before.
  EXPECT_EQ(Nastaveni.Dohled.SSL.Method, TSSLMethod::TLS1_2);
  EXPECT_EQ(Nastaveni.Dohled.SSL.Mode, TSSLMode::Unassigned);
}

// A file with neither BOM nor declaration is read as Windows-1250 here and is written back the
// same way, with no declaration added. The token keeps its place as the first key, and the three
// missing keys follow it with their comments.
TEST_F(AppSettingTest, Windows1250FileWithoutDeclarationRoundTrips) {
  // "<!-- Poznámka: žluťoučký kůň -->" and "Žeton čtečky" in Windows-1250.
  WriteSetup(
      "<konfigurace>\r\n  <!-- Pozn\xE1mka: \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2 -->\r\n  <ISTP-SC>\r\n"
      "    <deviceToken>\x8E"
      "eton \xE8te\xE8ky</deviceToken>\r\n  </ISTP-SC>\r\n</konfigurace>\r\n");
  setting_.LoadSettings();
  EXPECT_EQ(Nastaveni.ISTP.DeviceToken, "Žeton čtečky");
  Nastaveni.ISTP.DeviceToken = "Nový žeton ř";
  setting_.SaveSettings("ISTP-SC");
  EXPECT_EQ(ReadSetup(), platform::Utf8ToAnsi(CrLf(R"(<konfigurace>
  <!-- Poznámka: žluťoučký kůň -->
  <ISTP-SC>
    <deviceToken>Nový žeton ř</deviceToken>
    <!-- Komunikacni protokol s ISTP-SC. Vychozi nastaveni je -->
    <!-- HTTP, muze vsak byt pozdeji zmeneno na sifrovane HTTPS -->
    <protocol>http</protocol>
    <!-- Nastaveni adresy pocitace se spustenym ISTP-SC klientem. -->
    <!-- V soucasnosti podporovan pouze mistni pocitac = LOCALHOST -->
    <host>localhost</host>
    <!-- Komunikacni port ISTP-SC - podle pouziti terminalu -->
    <port>44001</port>
  </ISTP-SC>
</konfigurace>
)")));
  // Looks for the raw bytes as well, so that the check does not rest on Utf8ToAnsi alone, which
  // built the expected text above. The literal is split because a hex escape takes in each hex
  // digit that follows: "\x9Ee" would be read as one character.
  EXPECT_NE(ReadSetup().find("Nov\xFD \x9E"
                             "eton \xF8"),
            std::string::npos);
  setting_.LoadSettings();
  EXPECT_EQ(Nastaveni.ISTP.DeviceToken, "Nový žeton ř");
}

// The encoding of the existing file is kept through a save. An unknown section name changes no
// value, so what is compared is purely how the file is read and written again.
TEST_F(AppSettingTest, DeclaredEncodingDecidesHowTheFileIsWritten) {
  const std::string ansi_file =
      "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n<konfigurace>\r\n  <server>\r\n"
      "    <!-- \xE8\xED\x73lo portu -->\r\n    <port>81</port>\r\n  "
      "</server>\r\n</konfigurace>\r\n";
  WriteSetup(ansi_file);
  setting_.LoadSettings();
  EXPECT_EQ(Nastaveni.Server.Port, 81);
  setting_.SaveSettings("nothing");
  // This file already has the layout the writer produces, so not one byte may differ, and no BOM
  // may appear.
  EXPECT_EQ(ReadSetup(), ansi_file);

  WriteSetup(
      "<?xml version='1.0' encoding='UTF-8'?><konfigurace><server><!-- číslo --></server>"
      "</konfigurace>");
  // No load comes before this save: SaveSettings reads the file on disk itself. The UTF-8 file
  // gains a BOM, line breaks and indentation, while the declaration keeps its single quotes.
  setting_.SaveSettings("nothing");
  EXPECT_EQ(ReadSetup(), kBom + CrLf("<?xml version='1.0' encoding='UTF-8'?>\n<konfigurace>\n"
                                     "  <server>\n    <!-- číslo -->\n  </server>\n"
                                     "</konfigurace>\n"));
}

// A file to load, save and load again. `written_as_utf8` tells whether the saved file must start
// with the BOM, which is how the test recognises the encoding.
struct TSavedFileCase {
  const char* name;
  std::string file;
  bool written_as_utf8;
};

// Saving must not produce a file that the next load cannot read. If a character would be lost in
// the file's own code page, the file is written as UTF-8 instead; otherwise it stays in its code
// page.
TEST_F(AppSettingTest, ASavedFileLoadsAgainWithItsValues) {
  const std::string server = "<server><port>81</port></server>";
  const TSavedFileCase cases[] = {
      {"Windows-1250", "<konfigurace><!-- \xE8\xED\x73lo -->" + server + "</konfigurace>", false},
      // Found by fuzz_setup_xml: "\xFF" (a dot above) does not convert back, and the "?" it
      // became ended the processing instruction early.
      {"a character the code page does not write back",
       "<?pi a\xFF>b?>\r\n<konfigurace>" + server + "</konfigurace>", true},
  };
  for (const TSavedFileCase& c : cases) {
    WriteSetup(c.file);
    setting_.LoadSettings();
    setting_.SaveSettings("ALL");
    // "ALL" adds the absent sections, so 0 means both that the file parses and that it is
    // complete.
    EXPECT_EQ(setting_.LoadSettings(), 0) << c.name;
    EXPECT_EQ(Nastaveni.Server.Port, 81) << c.name;
    EXPECT_EQ(ReadSetup().starts_with(kBom), c.written_as_utf8) << c.name;
  }
}

// WriteSetupKeys and ReadSetupKey work on a file by its path, without the record in Nastaveni.
// Each entry names section, key and value; a missing section is added at the end of the root, with
// just the key asked for and its comment.
TEST_F(AppSettingTest, SingleKeysAreSetAndEverythingElseStays) {
  // A Windows-1250 file: "Poznámka" stays in that code page, as does the rest of the file.
  const std::string start =
      "<konfigurace>\r\n  <!-- Pozn\xE1mka -->\r\n  <server>\r\n    <port>81</port>\r\n"
      "    <host>stanice</host>\r\n  </server>\r\n";
  WriteSetup(start + "</konfigurace>\r\n");
  const std::string path = station_.PathOf("SetupApp.xml");

  WriteSetupKeys(path, {{"server", "port", "18090"}, {"ISTP-SC", "port", "44005"}});

  const std::string file = ReadSetup();
  // "81" occurs once in the text, as the port, so the replacement touches nothing else.
  const std::string changed = ReplaceAll(start, "81", "18090");
  EXPECT_EQ(file.substr(0, changed.size()), changed);
  EXPECT_NE(file.find("<!-- Komunikacni port ISTP-SC - podle pouziti terminalu -->\r\n"
                      "    <port>44005</port>\r\n  </ISTP-SC>\r\n</konfigurace>\r\n"),
            std::string::npos)
      << file;
  EXPECT_EQ(ReadSetupKey(path, "server", "port"), "18090");
  EXPECT_EQ(ReadSetupKey(path, "ISTP-SC", "port"), "44005");
  // A key that is not in the file reads as an empty string, where LoadSettings would leave the
  // default 7777. The two written keys above also show that nothing else was added to server.
  EXPECT_EQ(ReadSetupKey(path, "server", "broadcast"), "");
  // The file must exist: setting single keys does not create one, unlike SaveSettings.
  EXPECT_THROW(WriteSetupKeys(station_.PathOf("missing.xml"), {{"server", "port", "1"}}),
               Poco::Exception);
}

// The password consists of three entities with blanks between them, and all the pieces must arrive
// as one value. Blanks around other text belong to the value, so " a b " is kept, while a value of
// blanks only counts as empty.
TEST_F(AppSettingTest, EscapedTextIsReadWholeAndWrittenEscaped) {
  WriteSetup(Utf8Setup(
      "  <databaze><heslo>&lt; &amp; &gt;</heslo><uzivatel> a b </uzivatel></databaze>\n"));
  setting_.LoadSettings();
  EXPECT_EQ(Nastaveni.Databaze.Password, "< & >");
  EXPECT_EQ(Nastaveni.Databaze.UserName, " a b ");
  setting_.SaveSettings("DATABAZE");
  EXPECT_NE(ReadSetup().find("<heslo>&lt; &amp; &gt;</heslo>\r\n"), std::string::npos);
  EXPECT_NE(ReadSetup().find("<uzivatel> a b </uzivatel>\r\n"), std::string::npos);
}

// The address can be set by hand in the file and then survives a save, but a save does not add the
// key, so a station without it keeps following the value of the build.
TEST_F(AppSettingTest, BroadcastAddressIsReadButNeverWritten) {
  WriteSetup(Utf8Setup("  <server><broadcastAddress>192.168.1.255</broadcastAddress></server>\n"));
  setting_.LoadSettings();
  EXPECT_EQ(Nastaveni.Server.BroadcastAddress, "192.168.1.255");
  setting_.SaveSettings("SERVER");
  EXPECT_NE(ReadSetup().find("<broadcastAddress>192.168.1.255</broadcastAddress>"),
            std::string::npos)
      << "kept as an element of the file";
  WriteSetup(Utf8Setup("  <server/>\n"));
  setting_.LoadSettings();
  EXPECT_EQ(Nastaveni.Server.BroadcastAddress, tavrix::deploy::kBroadcastAddress);
  setting_.SaveSettings("SERVER");
  EXPECT_EQ(ReadSetup().find("broadcastAddress"), std::string::npos);
}

// A regular file stands where the program folder should be, so nothing can be created below it.
// Unlike a folder without write permission, this also fails for a user with administrator rights.
TEST_F(AppSettingTest, SaveThrowsWhenTheFileCannotBeWrittenAndKeepsTheRecord) {
  station_.WriteFile("blocker", "a regular file standing for the program folder");
  setting_.InitSettings();
  Nastaveni.Slozka.AppPath = station_.PathOf("blocker/");
  Nastaveni.ISTP.DeviceToken = "token";
  EXPECT_THROW(setting_.SaveSettings("ALL"), Poco::Exception);
  // The failed save must leave the record as it was, so the program can go on with its values and
  // save again later.
  EXPECT_EQ(Nastaveni.ISTP.DeviceToken, "token");
  EXPECT_EQ(Nastaveni.Server.Port, 8080);
}

// FileUtils may be null while settings are loaded. The log lines are then dropped, and neither the
// result nor the values depend on them.
TEST_F(AppSettingTest, LoadWorksWithoutALogWriter) {
  FileUtils = nullptr;
  WriteSetup(Utf8Setup("  <server><port>81</port></server>\n"));
  EXPECT_EQ(setting_.LoadSettings(), 2);
  EXPECT_EQ(Nastaveni.Server.Port, 81);
  EXPECT_FALSE(station_.Exists("test.log"));
}

// For 18 January 2024 the name ends in "Log\Server\2024\01\Server 2024-01-18.log". Asking for the
// name also creates the folders down to the month, since the writer needs them to be there.
TEST_F(AppSettingTest, AppLogFileNameIsTodaysFileAndItsFoldersExist) {
  const Poco::DateTime today = Now();
  const std::string year = Poco::DateTimeFormatter::format(today, "%Y");
  const std::string month = Poco::DateTimeFormatter::format(today, "%m");
  const std::string name = setting_.GetAppLogFileName();
  EXPECT_EQ(name, station_.Folder() + "Log\\Server\\" + year + "\\" + month + "\\Server " +
                      Poco::DateTimeFormatter::format(today, "%Y-%m-%d") + ".log");
  EXPECT_TRUE(Poco::File(station_.PathOf("Log/Server/" + year + "/" + month)).isDirectory());
  // The name has backslashes on every platform. ToLog accepts it in that form, but a direct look
  // at the disk has to go through NativePath, as in the line below.
  EXPECT_TRUE(writer_.ToLog(name, "první řádek", true));
  EXPECT_TRUE(Poco::File(platform::NativePath(name)).exists());
}

}  // namespace
