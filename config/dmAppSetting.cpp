/*
 * Keeps the global settings record Nastaveni in step with an XML file. Loading puts defaults into
 * the record first and then lets one reader per section overwrite the fields whose keys the file
 * holds. Saving runs the other way: a table of sections and keys is applied to the parsed
 * document, whose text then replaces the file. Both directions share TSetupDocument, which carries
 * the DOM tree together with its declaration and encoding flag, so elements and comments that the
 * table does not name survive a save. Nastaveni.Slozka has to be filled before either, because the
 * file paths are built from it.
 */
#include "config/dmAppSetting.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Comment.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/ProcessingInstruction.h>
#include <Poco/DOM/Text.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/String.h>

#include <array>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "config/uCommon.h"
#include "config/uFileUtils.h"
#include "config/uISTPEnvironment.h"
#include "config/uNastaveni.h"
#include "config/uSetupFile.h"
#include "config/uText.h"
#include "platform/uPlatform.h"
#include "tavrix_deploy.h"

TAppSetting* AppSetting = nullptr;

namespace {

using Poco::AutoPtr;
using Poco::XML::Document;
using Poco::XML::Element;
using Poco::XML::Node;

// Goes in front of UTF-8 output only; text written in the ANSI code page gets no mark.
constexpr const char* kBom = "\xEF\xBB\xBF";
// Serves new files, and also replaces the old declaration when an ANSI file has to become UTF-8,
// since the old one may name an encoding that no longer fits the bytes.
constexpr const char* kNewDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// The position in this array is the numeric value of the enum: ReadName casts the index to the
// enum and SectionWriters indexes the array with it. Reordering the names without the enum would
// silently change the meaning of existing files.
constexpr std::array<const char*, 6> kSslMethodNames{"SSL2", "SSL2.3", "SSL3",
                                                     "TLS1", "TLS1.1", "TLS1.2"};
// Bound to its enum by position in the same way as kSslMethodNames.
constexpr std::array<const char*, 4> kSslModeNames{"Unassigned", "Client", "Server", "Both"};

// While FileUtils is null the message is dropped, so the functions here can run without a log.
void Log(const std::string& text) {
  if (FileUtils != nullptr) FileUtils->ToLog(text, true);
}

// ---------------------------------------------------------------------------------------------
// The file as a document: read with Poco's DOM (which keeps comments), written in our layout.

void AppendComment(Node& parent, const std::string& text) {
  // The AutoPtr gives up the creator's reference at the end of the scope; appendChild has taken
  // its own, so the tree keeps the comment alive.
  AutoPtr<Poco::XML::Comment> comment = parent.ownerDocument()->createComment(text);
  parent.appendChild(comment);
}

// Returns a plain pointer that the caller does not own. It stays valid after the local AutoPtr is
// gone because the parent holds a reference, thus only as long as the element stays in the tree.
Element* AppendElement(Node& parent, const std::string& name) {
  AutoPtr<Element> element = parent.ownerDocument()->createElement(name);
  parent.appendChild(element);
  return element;
}

/// A new file: the declaration, the file's header comments and the empty root element.
TSetupDocument NewSetupDocument() {
  static const std::array<const char*, 7> kHeader{
      " ============================================= ",
      " =                                           = ",
      " =  Konfiguracni soubor pro aplikace Velmont  = ",
      " =                                           = ",
      " ============================================= ",
      " Konfiguracni soubor je univerzalni a spolecny ",
      " pro vsechny aplikace programove skupiny ",
  };
  TSetupDocument result;
  result.document = new Document;
  result.declaration = kNewDeclaration;
  // The comments are children of the document, not of the root, so they have to be appended before
  // the root to be written above it.
  for (const char* text : kHeader) {
    AutoPtr<Poco::XML::Comment> comment = result.document->createComment(text);
    result.document->appendChild(comment);
  }
  // SaveSettings takes this element through documentElement() and hangs the sections below it, so
  // a new document must not be returned without it.
  AutoPtr<Element> root = result.document->createElement("konfigurace");
  result.document->appendChild(root);
  return result;
}

// CDATA counts as ordinary text. SetText therefore replaces it too, and the writer puts it out as
// escaped text instead of a CDATA section.
bool IsText(const Node* node) {
  return node->nodeType() == Node::TEXT_NODE || node->nodeType() == Node::CDATA_SECTION_NODE;
}

// Declared ahead because WriteElement and WriteNode call each other, one level deeper each time.
void WriteNode(const Node* node, int level, std::string& out);

// Picks one of three layouts by the children: none gives <key/>, text alone gives
// <port>8080</port> on one line, and anything else puts each child on its own line one level
// deeper. Attributes are written in each case.
void WriteElement(const Element* element, const std::string& indent, int level, std::string& out) {
  std::string open = "<" + element->nodeName();
  // attributes() hands over a new map that the caller must release, which the AutoPtr does.
  AutoPtr<Poco::XML::NamedNodeMap> attributes = element->attributes();
  for (unsigned long i = 0; i < attributes->length(); ++i) {
    const Node* attribute = attributes->item(i);
    open += " " + attribute->nodeName() + "=\"" + XmlEscape(attribute->nodeValue()) + "\"";
  }
  // Stays true for an element without children as well, which is why the test for an empty element
  // has to come before the one for text only.
  bool text_only = true;
  std::string text;
  for (const Node* child = element->firstChild(); child; child = child->nextSibling()) {
    if (IsText(child)) {
      // One value can be split over several neighbouring text and CDATA nodes, so they are joined
      // before being written.
      text += child->nodeValue();
    } else {
      text_only = false;
    }
  }
  if (element->firstChild() == nullptr) {
    out += indent + open + "/>\r\n";
  } else if (text_only) {
    out += indent + open + ">" + XmlEscape(text, false) + "</" + element->nodeName() + ">\r\n";
  } else {
    out += indent + open + ">\r\n";
    for (const Node* child = element->firstChild(); child; child = child->nextSibling()) {
      WriteNode(child, level + 1, out);
    }
    out += indent + "</" + element->nodeName() + ">\r\n";
  }
}

// One node per line (an element with text only on one line), two blanks per level, CR LF.
void WriteNode(const Node* node, int level, std::string& out) {
  // The root is level 0, a section level 1 and a key level 2, so a key is indented by four blanks.
  const std::string indent(2 * static_cast<std::size_t>(level), ' ');
  switch (node->nodeType()) {
    case Node::ELEMENT_NODE:
      WriteElement(static_cast<const Element*>(node), indent, level, out);
      break;
    case Node::COMMENT_NODE:
      // The text goes out unescaped because XML knows no escapes inside a comment; escaping it
      // would change the comment a little more with every save.
      out += indent + "<!--" + node->nodeValue() + "-->\r\n";
      break;
    case Node::PROCESSING_INSTRUCTION_NODE:
      out += indent + "<?" + node->nodeName() + " " + node->nodeValue() + "?>\r\n";
      break;
    case Node::TEXT_NODE:
    case Node::CDATA_SECTION_NODE:
      out += indent + XmlEscape(node->nodeValue(), false) + "\r\n";
      break;
    default:
      break;  // document types and entities are not kept
  }
}

// Without a declaration the nodes start on the first line; adding the line break regardless would
// leave an empty line at the top.
std::string WithDeclaration(const std::string& declaration, const std::string& nodes) {
  return declaration.empty() ? nodes : declaration + "\r\n" + nodes;
}

/// The file's bytes in the document's encoding. A text that the ANSI code page cannot hold whole
/// is written as a new UTF-8 file instead: a lost character becomes "?", and one in front of ">"
/// would end a processing instruction early and leave a file that no longer parses.
std::string SerializeSetupDocument(const TSetupDocument& setup) {
  // The nodes are rendered once without the declaration, so that either the file's own declaration
  // or the new one can be put in front of the same text.
  std::string nodes;
  for (const Node* node = setup.document->firstChild(); node; node = node->nextSibling()) {
    WriteNode(node, 0, nodes);
  }
  if (!setup.utf8) {
    const std::string text = WithDeclaration(setup.declaration, nodes);
    const std::string ansi = platform::Utf8ToAnsi(text);
    // The round trip is the test for loss: a character the code page lacks comes back as something
    // else, such as "?", and the two texts differ. The declaration takes part in the comparison as
    // well.
    if (platform::AnsiToUtf8(ansi) == text) return ansi;
    return kBom + WithDeclaration(kNewDeclaration, nodes);
  }
  return kBom + WithDeclaration(setup.declaration, nodes);
}

// ---------------------------------------------------------------------------------------------
// Reading keys. A key counts only when its element exists and its text is not empty.

void ReadWord(const Element& section, const std::string& key, int default_value,
              std::uint16_t& field) {
  // Without a number the field keeps the value it had, normally the default from InitSettings.
  if (const auto number = KeyNumber(section, key, default_value)) {
    // Keeps the low 16 bits, so an out-of-range number wraps instead of being refused: 65537
    // becomes 1 and -1 becomes 65535.
    field = static_cast<std::uint16_t>(*number & 0xFFFF);
  }
}

void ReadBool(const Element& section, const std::string& key, int default_value, bool& field) {
  // Every number other than 0 counts as true, negative ones included, while Flag writes only "1"
  // or "0".
  if (const auto number = KeyNumber(section, key, default_value)) field = *number != 0;
}

// Compares without regard to letter case and stores the index of the match, so "tls1.2" gives 5
// with kSslMethodNames. An empty or unknown text matches no name and leaves the field unchanged.
template <typename TEnum, std::size_t N>
void ReadName(const Element& section, const std::string& key,
              const std::array<const char*, N>& names, TEnum& field) {
  const std::string text = Poco::toUpper(KeyText(section, key));
  for (std::size_t i = 0; i < N; ++i) {
    if (text == Poco::toUpper(std::string(names[i]))) field = static_cast<TEnum>(i);
  }
}

// Sets SCType together with the port from which it is derived, so the two cannot disagree after a
// load. The caller chooses the fallback number: ReadIstp passes 0, ReadLegacy the production port.
void ReadIstpPort(const Element& section, int default_value) {
  if (const auto port = KeyNumber(section, "port", default_value)) {
    Nastaveni.ISTP.Port = *port;
    Nastaveni.ISTP.SCType = SettingsSCType(*port);
  }
}

// Used for both file layouts, so a change here also affects the reading of the older file.
void ReadServerPorts(const Element& section) {
  ReadWord(section, "broadcast", 7777, Nastaveni.Server.Broadcast);
  ReadWord(section, "port", 8080, Nastaveni.Server.Port);
  // Ours: where UDP broadcasts go on this station (read only, never written).
  ReadText(section, "broadcastAddress", Nastaveni.Server.BroadcastAddress);
  // Ours: the address pages and pairing use for this computer (read only, never written).
  ReadText(section, "localAddress", Nastaveni.Server.LocalAddress);
}

// Adapts the shared database reader to the signature that kSectionReaders needs. The file kind is
// passed on because the older layout keeps the full path in dbName.
void ReadDatabaze(const Element& section) {
  ReadDatabazeSection(section, TSetupFileKind::SetupApp, Nastaveni.Databaze);
}

void ReadIstp(const Element& section) {
  ReadText(section, "protocol", Nastaveni.ISTP.Protocol);
  ReadText(section, "host", Nastaveni.ISTP.Host);
  ReadIstpPort(section, 0);
  ReadText(section, "deviceToken", Nastaveni.ISTP.DeviceToken);
}

// The fallback numbers repeat the defaults of InitSettings: ignoreISTP off, the other five on.
// Changing a default means changing it in both places.
void ReadNewProcedures(const Element& section) {
  auto& verze = Nastaveni.Verze;
  ReadBool(section, "ignoreISTP", 0, verze.IgnoreISTP);
  ReadBool(section, "inspectionStart", 1, verze.InspectionStart);
  ReadBool(section, "inspectionClose", 1, verze.InspectionClose);
  ReadBool(section, "sendPhoto", 1, verze.SendPhoto);
  ReadBool(section, "delPhoto", 1, verze.DelPhoto);
  ReadBool(section, "sendMeasurement", 1, verze.SendMeasurement);
}

// Here too 1 and 1800 have to agree with the values InitSettings gives to Nastaveni.Aktualizace.
void ReadAktualizace(const Element& section) {
  ReadText(section, "url", Nastaveni.Aktualizace.URL);
  ReadInt(section, "povoleno", 1, Nastaveni.Aktualizace.Povoleno);
  ReadInt(section, "interval", 1800, Nastaveni.Aktualizace.Interval);
}

void ReadAppInfo(const Element& section) {
  auto& dohled = Nastaveni.Dohled;
  ReadText(section, "protokol", dohled.Protocol);
  ReadText(section, "url", dohled.URL);
  ReadText(section, "pageName", dohled.PageName);
  ReadInt(section, "interval", 300, dohled.Interval);
  // A misspelt method or mode is ignored without a message, and the default from InitSettings
  // stays in force.
  ReadName(section, "sslMethod", kSslMethodNames, dohled.SSL.Method);
  ReadName(section, "sslMode", kSslModeNames, dohled.SSL.Mode);
}

/// The sections in the order they are looked for, with the result a missing one gives.
struct TSectionReader {
  const char* name;
  int result_when_missing;
  void (*read)(const Element&);
};
// The names have to equal the element names in SectionWriters, or a saved section would not be
// found by the next load.
constexpr std::array<TSectionReader, 6> kSectionReaders{{
    {"databaze", 1, ReadDatabaze},
    {"ISTP-SC", 1, ReadIstp},
    {"server", 1, ReadServerPorts},
    {"NewProcedures", 2, ReadNewProcedures},
    {"aktualizace", 2, ReadAktualizace},
    {"appInfo", 2, ReadAppInfo},
}};

/// The older "Tavrix Setup.xml": ISTP-SC, database (with a full dbName) and the server ports.
void ReadLegacy(const Element& root) {
  // A missing section is only logged and keeps its defaults; LoadSettings returns 2 for this file
  // whichever sections it holds. The protocol is not read here, so it stays as InitSettings set
  // it.
  const Element* istp = root.getChildElement("ISTP-SC");
  Log(std::string("Nastavení \"ISTP-SC\": ") + (istp ? "OK" : "CHYBA"));
  if (istp != nullptr) {
    ReadText(*istp, "host", Nastaveni.ISTP.Host);
    ReadIstpPort(*istp, kProductionISTPPort);
    ReadText(*istp, "deviceToken", Nastaveni.ISTP.DeviceToken);
  }
  const Element* databaze = root.getChildElement("databaze");
  Log(std::string("Nastavení \"Firebird\": ") + (databaze ? "OK" : "CHYBA"));
  if (databaze != nullptr) {
    ReadDatabazeSection(*databaze, TSetupFileKind::Legacy, Nastaveni.Databaze);
  }
  if (const Element* server = root.getChildElement("server")) ReadServerPorts(*server);
}

/// Parses a configuration file for LoadSettings; logs why when it cannot.
std::optional<TSetupDocument> ReadForLoad(const std::string& path) {
  try {
    // Poco::Exception derives from std::exception, so its handler has to come first; otherwise
    // displayText(), which also names the kind of error, would never be used.
    return ReadSetupDocument(platform::NativePath(path));
  } catch (const Poco::Exception& error) {
    Log("Konfigurační soubor nelze přečíst: " + error.displayText());
  } catch (const std::exception& error) {
    Log(std::string("Konfigurační soubor nelze přečíst: ") + error.what());
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Writing: the sections and keys that are written, in order, with the comments of new ones.

struct TKeyWriter {
  // One key element. The value function captures nothing and reads Nastaveni when it is called, so
  // the table can be built once and still deliver current settings.
  const char* name;
  std::vector<const char*> comments;
  std::string (*value)();
};

struct TSectionWriter {
  // The element name in the file, which can differ from the selector: the section "NewProcedures"
  // is chosen with "LADENI".
  const char* name;
  const char* selector;  // ASection, upper case
  std::vector<const char*> comments;
  std::vector<TKeyWriter> keys;
};

// Gives the form that ReadBool reads back.
std::string Flag(bool value) { return value ? "1" : "0"; }

// Holds the layout of the written file: the order of the entries is the order in which missing
// sections and keys are appended. A key that is read but not listed here, such as
// broadcastAddress, is left in the file as it stands. A new setting needs an entry here and a line
// in the matching reader.
const std::vector<TSectionWriter>& SectionWriters() {
  static const std::vector<TSectionWriter> writers{
      {"databaze",
       "DATABAZE",
       {" ==================================== ", " =                                  = ",
        " =  Komunikace s databazi Firebird  = ", " =                                  = ",
        " ==================================== ",
        " Databaze Firebird min. verze 2.5.7 je pouzita pro ukladani dat. ",
        " Ovladac DB Firebird musi byt nainstalovan na vsech pocitacich, ",
        " ktere komunikuji s centralni databazi. "},
       {{"host",
         {" Nastaveni IP adresy pocitace, kde je fyzicky umistena databaze. ",
          " Je-li databaze na tomto pocitaci, je zadano \"localhost\". "},
         [] { return Nastaveni.Databaze.Host; }},
        {"port",
         {" Port pro komunikaci mezi databazovym serverem a jeho klienty. ",
          " Pokud se nedari zpovoznit komunikaci mezi klientem a DB po siti, ",
          " je potreba zkontrolovat povoleni pruchodu branou Firewall. ",
          " Je-li pocitac zarazen do skupiny, ktera je nastavena jako verejna, ",
          " je nutne nastavit pruchod firewallem manualne. "},
         [] { return std::to_string(Nastaveni.Databaze.Port); }},
        {"uzivatel",
         {" Uzivatelske jmeno pro pristup k databazovym tabulkam. ",
          " Zmena jmena nebo hesla muze mit za nasledek nedostupnost ",
          " databaze pro ostatni pocitace. "},
         [] { return Nastaveni.Databaze.UserName; }},
        {"heslo",
         {" Pristupove heslo pro pristup k databazovym tabulkam. "},
         [] { return Nastaveni.Databaze.Password; }},
        {"dbPath",
         {" Adresar, kde se fyzicky nachazi databaze. Nezalezi na tom, zda se ",
          " k databazi pristupuje na tomto pocitaci nebo z jineho pocitace ",
          " v siti. Udava se cesta k DB souborum na serverovem pocitaci. "},
         [] { return Nastaveni.Databaze.Adresar; }},
        {"dbName",
         {" Nazev souboru databaze. Pro pripojeni k databazi je pouzit spolecne ",
          " s adresarem umisteni databaze (viz polozka vyse). "},
         [] { return Nastaveni.Databaze.Soubor; }},
        {"fbClient",
         {" Ovladac pro pristup k databazi Firebird. Bez knihovny ovladace nelze ",
          " otevrit databazi pro praci s tabulkami. "},
         [] { return Nastaveni.Databaze.FBClient; }}}},
      {"ISTP-SC",
       "ISTP-SC",
       {" ================================== ", " =                                = ",
        " =  Nastaveni ISTP-StationClient  = ", " =                                = ",
        " ================================== ",
        " Na pocitaci mohou byt spusteny dve verze ISTP-SC: ",
        " port 44001 - ISTP-SC-PROD - produkcni (ostra) verze ",
        " port 44003 - ISTP-SC-SKOLENI - skolici a testovaci verze ",
        " Tavrix Server muze komunikovat v dane chvili ", " POUZE s jednou verzi ISTP "},
       {{"protocol",
         {" Komunikacni protokol s ISTP-SC. Vychozi nastaveni je ",
          " HTTP, muze vsak byt pozdeji zmeneno na sifrovane HTTPS "},
         [] { return Nastaveni.ISTP.Protocol; }},
        {"host",
         {" Nastaveni adresy pocitace se spustenym ISTP-SC klientem. ",
          " V soucasnosti podporovan pouze mistni pocitac = LOCALHOST "},
         [] { return Nastaveni.ISTP.Host; }},
        {"port",
         {" Komunikacni port ISTP-SC - podle pouziti terminalu "},
         [] { return std::to_string(Nastaveni.ISTP.Port); }},
        {"deviceToken",
         {" Komunikacni token pro komunikaci aplikaci s ISTP-SC "},
         [] { return Nastaveni.ISTP.DeviceToken; }}}},
      {"server",
       "SERVER",
       {" =================================== ", " =                                 = ",
        " =  Nastaveni komunikacnich portu  = ", " =                                 = ",
        " =================================== ", " Porty serveru pro komunikaci: ",
        " port 7777 - meziaplikacni zpravy (Broadcast) ",
        " port 8080 - komunikace s ostatnimi aplikacemi "},
       {{"broadcast",
         {" Port pro vyhledani ostatnich aplikaci v siti "},
         [] { return std::to_string(Nastaveni.Server.Broadcast); }},
        {"port",
         {" Port pro vymenu dat mezi aplikacemi "},
         [] { return std::to_string(Nastaveni.Server.Port); }}}},
      {"NewProcedures",
       "LADENI",
       {" =================================== ", " =                                 = ",
        " =  Nastaveni ladeni verzi serveru = ", " =                                 = ",
        " =================================== ",
        " Jednotlive procedury se mohou chovat ruzne pro ruzne ",
        " verze mobilnich aplikaci. Pokud je uvedeno u procedury ",
        " nepouzivani nove verze, chova se procedura jako by byla ",
        " data prijata od stare verze mobilni aplikace. "},
       {{"ignoreISTP",
         {" Simulace provozu bez ISTP-SC. Pouze pro ladeni!!! "},
         [] { return Flag(Nastaveni.Verze.IgnoreISTP); }},
        {"inspectionStart",
         {" Pouziti nove verze procedury pro zahajeni prohlidky "},
         [] { return Flag(Nastaveni.Verze.InspectionStart); }},
        {"inspectionClose",
         {" Pouziti nove verze procedury pro ukonceni prohlidky "},
         [] { return Flag(Nastaveni.Verze.InspectionClose); }},
        {"sendPhoto",
         {" Pouziti nove verze procedury pro odeslani fotografie "},
         [] { return Flag(Nastaveni.Verze.SendPhoto); }},
        {"delPhoto",
         {" Pouziti nove verze procedury pro mazani fotografie "},
         [] { return Flag(Nastaveni.Verze.DelPhoto); }},
        {"sendMeasurement",
         {" Pouziti nove verze procedury pro odeslani dat mereni emisi "},
         [] { return Flag(Nastaveni.Verze.SendMeasurement); }}}},
      {"aktualizace",
       "AKTUALIZACE",
       {" ========================== ", " =                        = ",
        " =  Aktualizace aplikace  = ", " =                        = ",
        " ========================== ", " Nasledujici nastaveni si ukladaji aplikace samy. ",
        " Nize uvedene nastaveni NEMENTE!, jinak muze dojit ",
        " k nefunkcnosti samocinnych aktualizaci. "},
       {{"url",
         {" Adresa pro stahovani novych verzi sw "},
         [] { return Nastaveni.Aktualizace.URL; }},
        {"povoleno",
         {" Vypnuti aktualizaci (napr. neverejne stanice) "},
         [] { return std::to_string(Nastaveni.Aktualizace.Povoleno); }},
        {"interval",
         {" Interval vyhledani aktualizaci v sekundach ",
          " minimalni hodnota intervalu je 5 minut (5x60=300) "},
         [] { return std::to_string(Nastaveni.Aktualizace.Interval); }}}},
      {"appInfo",
       "APPINFO",
       {" ============================ ", " Dohled nad cinnosti aplikace ",
        " ============================ ",
        " Dohledova cast aplikace ma za ukol v pravidelnych intervalech ",
        " odesilat na dohledove centrum informaci, ze je aplikace funkcni. ",
        " V ramci dohledu dostava informace z centra o systemovych zmenach, ",
        " napr. zmena adresy, odkud se stahuji aktualizace, zmeny sifrovani ",
        " pri komunikaci s IS TP a dalsi dulezita nastaveni, ktera jsou NUTNA ",
        " pro spravny chod aplikaci. Pokud dojde ke svevolne zmene nize ",
        " uvedenych nastaveni, muze dojit k nepredvidatelnemu chovani aplikace, ",
        " coz muze mit za nasledek nefunkcnost celeho programoveho baliku. ",
        " **************************************************** ",
        " !! NASLEDUJICI NASTAVENI V ZADNEM PRIPADE NEMENTE !! ",
        " **************************************************** "},
       {{"protokol",
         {" druh komunikacniho protokolu s dohledovym centrem "},
         [] { return Nastaveni.Dohled.Protocol; }},
        {"url", {" adresa dohledoveho centra aplikaci "}, [] { return Nastaveni.Dohled.URL; }},
        {"pageName",
         {" stranka, ktera prijima informace pro dohledove centrum "},
         [] { return Nastaveni.Dohled.PageName; }},
        {"sslMethod",
         {" typ zabezpeceneho komunikacniho protokolu ",
          " podporovany jsou: SSL2, SSL2.3, SSL3, TLS1, TLS1.1, TLS1.2 "},
         [] {
           // The value is used as an index without a range check, so Method must be one of the six
           // enum values; ReadName stores no others.
           return std::string(
               kSslMethodNames[static_cast<std::size_t>(Nastaveni.Dohled.SSL.Method)]);
         }},
        {"sslMode",
         {" mod zabezpecene komunikace ",
          " podporovane moznosti: Unassigned, Client, Server, Both "},
         [] {
           // The same precondition holds for Mode with its four names.
           return std::string(kSslModeNames[static_cast<std::size_t>(Nastaveni.Dohled.SSL.Mode)]);
         }},
        {"interval",
         {" casovy interval v sec pro odeslani informace o cinnosti "},
         [] { return std::to_string(Nastaveni.Dohled.Interval); }}}},
  };
  return writers;
}

// Replaces only the text of the element; comments and elements inside it stay. Nothing else about
// the node changes, so its attributes and its place in the section are kept.
void SetText(Element& element, const std::string& value) {
  Node* child = element.firstChild();
  while (child != nullptr) {
    // Fetched before the removal, because a removed node has lost its link to the next sibling.
    Node* next = child->nextSibling();
    if (IsText(child)) element.removeChild(child);
    child = next;
  }
  // No empty text node is created, so an element with no other children is written as <key/>.
  if (value.empty()) return;
  AutoPtr<Poco::XML::Text> text = element.ownerDocument()->createTextNode(value);
  // Puts the value ahead of any comments that stayed. With no child left firstChild() is null, and
  // insertBefore then appends.
  element.insertBefore(text, element.firstChild());
}

/// Finds or appends (with its comments) the section and each of its keys, and sets their text.
void WriteSection(Element& root, const TSectionWriter& writer) {
  // Finds the first direct child of that name; a second section of the same name further down is
  // not touched.
  Element* section = root.getChildElement(writer.name);
  if (section == nullptr) {
    // The comments belong to the root, as siblings in front of the section. They are added only
    // with a new section, so repeated saves do not pile them up.
    for (const char* comment : writer.comments) AppendComment(root, comment);
    section = AppendElement(root, writer.name);
  }
  for (const TKeyWriter& key : writer.keys) {
    // An existing key keeps its place and the comments around it, even if someone has edited them;
    // only a missing one is appended at the end of the section.
    Element* element = section->getChildElement(key.name);
    if (element == nullptr) {
      for (const char* comment : key.comments) AppendComment(*section, comment);
      element = AppendElement(*section, key.name);
    }
    // Runs for existing and new keys alike, so a value changed by hand in the file is overwritten
    // by the one in Nastaveni.
    SetText(*element, key.value());
  }
}

/// The comments that SaveSettings writes before a section (or, with a key, before that key).
std::vector<const char*> CommentsOf(const std::string& section, const std::string& key) {
  // Looks up the element name, not the selector, so "NewProcedures" is found and "LADENI" is not.
  // An unknown section or key gives an empty list, and WriteSetupKeys then appends it without
  // comments.
  for (const TSectionWriter& writer : SectionWriters()) {
    if (writer.name != section) continue;
    if (key.empty()) return writer.comments;
    for (const TKeyWriter& known : writer.keys) {
      if (known.name == key) return known.comments;
    }
  }
  return {};
}

}  // namespace

// Applies all keys to one parsed document and replaces the file once at the end, so an exception
// on the way leaves the file as it was. If a key occurs twice in the list, the later value wins.
// Nastaveni is neither read nor changed.
void WriteSetupKeys(const std::string& native_path, const std::vector<TSetupKey>& keys) {
  TSetupDocument setup = ReadSetupDocument(native_path);
  Element& root = *setup.document->documentElement();
  for (const TSetupKey& key : keys) {
    Element* section = root.getChildElement(key.section);
    if (section == nullptr) {
      for (const char* comment : CommentsOf(key.section, "")) AppendComment(root, comment);
      // The next key of the same section finds this element, so the section and its comments are
      // added once.
      section = AppendElement(root, key.section);
    }
    Element* element = section->getChildElement(key.key);
    if (element == nullptr) {
      for (const char* comment : CommentsOf(key.section, key.key)) {
        AppendComment(*section, comment);
      }
      element = AppendElement(*section, key.key);
    }
    SetText(*element, key.value);
  }
  platform::ReplaceFileAtomically(native_path, SerializeSetupDocument(setup));
}

std::string ReadSetupKey(const std::string& native_path, const std::string& section,
                         const std::string& key) {
  // The file is parsed anew on each call, so the result shows its present content and not what
  // Nastaveni holds. An empty result does not tell a missing section or key from an empty one.
  const TSetupDocument setup = ReadSetupDocument(native_path);
  const Element* found = setup.document->documentElement()->getChildElement(section);
  return found == nullptr ? std::string() : KeyText(*found, key);
}

void TAppSetting::InitSettings() {
  auto& databaze = Nastaveni.Databaze;
  // Clears the whole record first, so no field keeps a value from an earlier load, including those
  // that get no default below.
  databaze = TDatabazeSetup{};
  // The first path that exists wins, so the order of the list is the order of preference. If none
  // exists, FBClient keeps the value of a fresh TDatabazeSetup.
  for (const std::string& path : platform::DefaultFirebirdClientPaths()) {
    if (Poco::File(path).exists()) {
      databaze.FBClient = path;
      break;
    }
  }
  // Interval, Charset and Protocol have no entry in SectionWriters, so saving does not put them
  // into the file.
  databaze.Interval = 10;
  databaze.Host = "localhost";
  databaze.Port = 3050;
  databaze.UserName = "SYSDBA";
  databaze.Password = tavrix::deploy::kDefaultDbPassword;
  databaze.Charset = "WIN1250";
  databaze.Protocol = "firebird-2.5";
  databaze.Adresar = "C:\\Databaze\\";
  databaze.Soubor = "TAVRIX.FDB";

  auto& server = Nastaveni.Server;
  // Kept aside because the next assignment resets the whole record, and LoadSettings comes through
  // here on every load.
  const Poco::DateTime started = server.Spusteno;  // set by the start, not a setting
  server = TServerSetup{};
  server.Spusteno = started;
  server.Verze = TFileUtils::GetVersionStr(3);
  server.KodVerze = TFileUtils::GetVersionInt(3);
  server.Host = "localhost";
  server.Port = 8080;
  server.Broadcast = 7777;
  server.BroadcastAddress = tavrix::deploy::kBroadcastAddress;

  // Port and SCType come from the same constant, the pairing that ReadIstpPort also keeps. The
  // values here and in the next assignments are matched to the fields by position, so reordering a
  // struct's fields means reordering them here.
  Nastaveni.ISTP = TISTPSetup{
      "http", "localhost", kProductionISTPPort, SettingsSCType(kProductionISTPPort), "", ""};
  Nastaveni.Verze = TVerzeSetup{false, true, true, true, true, true};
  Nastaveni.Aktualizace = TAktualizaceSetup{"", 1, 1800};
  Nastaveni.Dohled =
      TDohledSetup{"https", tavrix::deploy::kSupervisionHost,
                   TSSLSetup{TSSLMethod::TLS1_2, TSSLMode::Unassigned}, "index.php", 300};
}

int TAppSetting::LoadSettings() {
  // Has to come before any reading: readers leave a field alone when its key is missing, so the
  // defaults must already be there. On a reload, a key deleted from the file thereby returns to
  // its default.
  InitSettings();
  Log("");
  Log("Načtení konfigurace");

  // The file name is joined on directly, so AppPath has to end with a separator.
  const std::string setup_path = Nastaveni.Slozka.AppPath + kSetupFileName;
  const std::string legacy_path = Nastaveni.Slozka.AppPath + kLegacySetupFileName;
  // The older file is considered only when this one does not exist. If this one exists but cannot
  // be read, the result is 1 and the defaults remain, with no fallback to the older file.
  if (Poco::File(platform::NativePath(setup_path)).exists()) {
    Log("- soubor: " + setup_path);
    const auto setup = ReadForLoad(setup_path);
    if (!setup) return 1;
    const Element& root = *setup->document->documentElement();
    int result = 0;
    for (const TSectionReader& reader : kSectionReaders) {
      // The result depends on sections only: one that is present but lacks some keys counts as
      // found, and those keys keep their defaults.
      if (const Element* section = root.getChildElement(reader.name)) {
        reader.read(*section);
      } else {
        result = reader.result_when_missing;
      }
    }
    return result;
  }
  if (Poco::File(platform::NativePath(legacy_path)).exists()) {
    Log("- načtení ze zastaralé verze souboru");
    Log("Soubor: " + legacy_path);
    const auto legacy = ReadForLoad(legacy_path);
    if (!legacy) return 1;
    ReadLegacy(*legacy->document->documentElement());
    // Asks the caller to save, which creates "SetupApp.xml"; from then on the older file is no
    // longer read.
    return 2;
  }
  return 1;
}

void TAppSetting::SaveSettings(const std::string& ASection) {
  static std::mutex save_mutex;  // one writer of the file at a time
  // Held from reading to replacing. Otherwise two calls could both read the old file, and the
  // later one would write it back without the section saved by the first.
  std::lock_guard lock(save_mutex);
  const std::string path = platform::NativePath(Nastaveni.Slozka.AppPath + kSetupFileName);
  // An existing file is read again so that the sections not selected keep their content. If
  // reading throws, nothing has been written yet and the file stays as it is.
  TSetupDocument setup = Poco::File(path).exists() ? ReadSetupDocument(path) : NewSetupDocument();
  Element& root = *setup.document->documentElement();
  // Makes the choice independent of letter case, since the selectors are in upper case: "ladeni"
  // selects the section "NewProcedures". A name that matches no selector changes no section, yet
  // the file is still written.
  const std::string selected = Poco::toUpper(ASection);
  for (const TSectionWriter& writer : SectionWriters()) {
    if (selected == "ALL" || selected == writer.selector) WriteSection(root, writer);
  }
  // The station's other programs read the file at any moment: they see the old or the new one.
  platform::ReplaceFileAtomically(path, SerializeSetupDocument(setup));
}

std::string TAppSetting::GetAppLogFileName() {
  // Taken once, so that the folders and the file name belong to the same day even when midnight
  // passes during the call.
  const Poco::DateTime today = Now();
  const std::string folder = Nastaveni.Slozka.ServerLogPath + PadNumber(today.year(), 4) + "\\" +
                             PadNumber(today.month(), 2) + "\\";
  try {
    // Creates the year and month levels that are missing and accepts those that already exist, so
    // it can run before every log line.
    Poco::File(platform::NativePath(folder)).createDirectories();
  } catch (const Poco::Exception&) {
    // The log line that follows reports the failure by not being written.
  }
  // For 7 May 2024 the name ends in "Server 2024-05-07.log". The path is returned with
  // backslashes, not in the native form used above to create the folders, so a caller that opens
  // the file has to convert it.
  return folder + "Server " + Poco::DateTimeFormatter::format(today, "%Y-%m-%d") + ".log";
}
