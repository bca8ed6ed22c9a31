#include "update/uNovaVerze.h"

#include <Poco/Checksum.h>
#include <Poco/DOM/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/DOMWriter.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Text.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Format.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/NumberParser.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/XML/XMLWriter.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <vector>

#include "platform/uPlatform.h"
#include "tavrix_deploy.h"

TNovaVerze* NovaVerze = nullptr;

using Poco::AutoPtr;
using Poco::XML::Document;
using Poco::XML::Element;

namespace {

constexpr const char* kDownloadDir = "NovaVerze";
constexpr const char* kStateFileName = "Aktualizace.xml";
constexpr std::size_t kCopyChunk = 64 * 1024;

std::vector<Element*> ChildElements(Element* parent, const std::string& name) {
  std::vector<Element*> children;
  if (parent == nullptr) return children;
  for (Poco::XML::Node* node = parent->firstChild(); node != nullptr; node = node->nextSibling()) {
    if (node->nodeType() == Poco::XML::Node::ELEMENT_NODE && node->nodeName() == name) {
      children.push_back(static_cast<Element*>(node));
    }
  }
  return children;
}

Element* FindOrAdd(Document& document, Element& parent, const std::string& name) {
  Element* child = parent.getChildElement(name);
  if (child != nullptr) return child;
  AutoPtr<Element> added = document.createElement(name);
  parent.appendChild(added);
  return added;
}

void AddTextChild(Document& document, Element& parent, const std::string& name,
                  const std::string& text) {
  AutoPtr<Element> child = document.createElement(name);
  AutoPtr<Poco::XML::Text> value = document.createTextNode(text);
  child->appendChild(value);
  parent.appendChild(child);
}

/// Parses XML without fetching anything it refers to.
AutoPtr<Document> ParseXml(const std::string& text) {
  Poco::XML::DOMParser parser;
  parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
  parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
  return parser.parseString(text);
}

std::string ReadFile(const std::string& path) {
  Poco::FileInputStream stream(path);
  std::string text;
  Poco::StreamCopier::copyToString(stream, text);
  return text;
}

/// The state file, or a new document when there is none or it cannot be read.
AutoPtr<Document> LoadState(const std::string& path) {
  try {
    if (Poco::File(path).exists()) {
      AutoPtr<Document> state = ParseXml(ReadFile(path));
      if (state->documentElement() != nullptr &&
          state->documentElement()->nodeName() == "newVersion") {
        return state;
      }
    }
  } catch (const Poco::Exception&) {
    // An unreadable state file starts anew: every file is fetched and verified again.
  }
  AutoPtr<Document> state = new Document;
  AutoPtr<Element> root = state->createElement("newVersion");
  state->appendChild(root);
  return state;
}

/// Replaces the state file durably: a write that fails (a full disk) throws Poco::FileException
/// before the rename, and the earlier state stays as it was.
void SaveState(Document& state, const std::string& path) {
  std::ostringstream text;
  Poco::XML::DOMWriter writer;
  writer.setOptions(Poco::XML::XMLWriter::WRITE_XML_DECLARATION |
                    Poco::XML::XMLWriter::PRETTY_PRINT);
  writer.setNewLine("\r\n");
  writer.writeNode(text, &state);
  platform::ReplaceFileAtomically(path, text.str());
}

/// A whole number of bytes, or -1.
std::int64_t WholeNumber(const std::string& text) {
  if (text.empty() || text.size() > 18) return -1;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
  }
  return std::stoll(text);
}

/// CRC-32 as the manifest writes it: 8 upper-case hexadecimal digits.
std::string CrcText(const Poco::Checksum& checksum) {
  return Poco::format("%08X", static_cast<unsigned>(checksum.checksum()));
}

std::string FileCrc(const std::string& path) {
  Poco::FileInputStream stream(path);
  Poco::Checksum checksum(Poco::Checksum::TYPE_CRC32);
  std::vector<char> buffer(kCopyChunk);
  while (stream) {
    stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    checksum.update(buffer.data(), static_cast<unsigned>(stream.gcount()));
  }
  return CrcText(checksum);
}

/// The text of a child element; empty when there is none.
std::string ChildText(Element& parent, const std::string& name) {
  Element* child = parent.getChildElement(name);
  return child != nullptr ? child->innerText() : std::string();
}

/// Whether the file on disk has the size and the CRC-32 that its state entry gives (either may
/// be missing): a flag in the state file alone proves nothing about the file.
bool MatchesOnDisk(const std::string& path, Element& entry) {
  try {
    const Poco::File file(path);
    if (!file.isFile()) return false;
    const std::int64_t size = WholeNumber(ChildText(entry, "size"));
    if (size >= 0 && static_cast<std::int64_t>(file.getSize()) != size) return false;
    const std::string crc = ChildText(entry, "crc");
    return crc.empty() || FileCrc(path) == crc;
  } catch (const Poco::Exception&) {
    return false;
  }
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

namespace update {

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F) return false;
  }
  return name.find("..") == std::string::npos;
}

bool IsPlainFolder(const std::string& dir) {
  const std::string placeholder = "{app}";
  std::string rest = dir;
  const std::size_t app = rest.find(placeholder);
  if (app != std::string::npos) {
    if (app != 0) return false;
    rest.erase(0, placeholder.size());
    if (!rest.empty() && IsSeparator(rest.front())) rest.erase(0, 1);
  }
  if (!rest.empty() && IsSeparator(rest.back())) rest.pop_back();
  if (rest.empty()) return true;
  // Every folder name as plain as a file name: no "..", no drive, no empty name (a leading or
  // doubled separator).
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(rest.find_first_of("/\\", start), rest.size());
    if (!IsPlainFileName(rest.substr(start, end - start))) return false;
    if (end == rest.size()) return true;
    start = end + 1;
  }
}

}  // namespace update

TNewVersionThread::TNewVersionThread() { SetURL(tavrix::deploy::kUpdateUrl); }

TNewVersionThread::~TNewVersionThread() {
  Terminate();
  Join();
}

void TNewVersionThread::SetURL(const std::string& AURL) {
  if (Poco::trim(AURL).empty()) return;
  url_ = AURL;
  if (url_.back() != '/') url_ += '/';
}

std::int64_t TNewVersionThread::VersionToInt(const std::string& AVersion) {
  std::vector<std::int64_t> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = AVersion.find('.', start);
    const std::string part = AVersion.substr(start, dot == std::string::npos ? dot : dot - start);
    int value = 0;
    parts.push_back(Poco::NumberParser::tryParse(part, value) ? value : 0);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() == 1) return parts[0] * 10000;
  if (parts.size() == 2) return parts[0] * 10000 + parts[1] * 100;
  return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

void TNewVersionThread::Start() {
  thread_ = std::thread([this] { Execute(); });
}

void TNewVersionThread::Join() {
  if (thread_.joinable()) thread_.join();
}

std::string TNewVersionThread::DownloadDir() const { return AppPath + kDownloadDir + "/"; }

std::string TNewVersionThread::StateFile() const { return DownloadDir() + kStateFileName; }

void TNewVersionThread::Execute() {
  try {
    if (url_.size() < 5) {
      result_ = kUpdateUrlNotDefined;
    } else {
      AutoPtr<Document> manifest;
      result_ = FetchManifest(manifest);
      if (result_ == kUpdateReady) ProcessManifest(*manifest);
    }
  } catch (...) {
    result_ = kUpdateHostNotConnected;
  }
  DoResult();
}

int TNewVersionThread::FetchManifest(AutoPtr<Document>& manifest) {
  pouzito_ssl_ = Poco::toUpper(url_.substr(0, 5)) == "HTTPS";
  Poco::Net::Context::Ptr context;
  if (pouzito_ssl_) {
    try {
      context = update::ClientContext(CAFile);
    } catch (...) {
      return kUpdateSSLNotLoaded;
    }
  }
  const auto started = std::chrono::steady_clock::now();
  const std::chrono::milliseconds timeout(Timeout * 1000);
  try {
    const Poco::URI uri(url_ + Soubor);
    update::TClientConnection connection(uri, {timeout, timeout}, context, cancel_);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri.getPathEtc(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    connection.SetHost(request);
    connection.Session().sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = connection.Session().receiveResponse(response);
    const int status = response.getStatus();
    if (status == Poco::Net::HTTPResponse::HTTP_NOT_FOUND) return kUpdateVersionIsActual;
    if (status >= 200 && status < 300 && status != 200) return kUpdateNotFound;
    if (status != 200) throw Poco::Net::NetException("status " + std::to_string(status));
    // One byte beyond the limit tells an oversized manifest from one that just fits.
    std::string text(kMaxManifestBytes + 1, '\0');
    body.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(body.gcount()));
    if (text.size() > kMaxManifestBytes) throw Poco::DataException("manifest too large");
    manifest = ParseXml(text);
    return kUpdateReady;
  } catch (...) {
    return std::chrono::steady_clock::now() - started < timeout ? kUpdateHostNotConnected
                                                                : kUpdateHostNotFound;
  }
}

void TNewVersionThread::ProcessManifest(Document& manifest) {
  const std::int64_t own = VersionToInt(AppVer);
  result_ = kUpdateVersionIsActual;
  for (Element* product : ChildElements(manifest.documentElement(), "product")) {
    if (!product->hasAttribute("version")) continue;
    if (VersionToInt(product->getAttribute("version")) <= own) continue;
    result_ = kUpdateHostNotConnected;
    try {
      if (!ProcessProduct(*product)) {
        result_ = kUpdateDirectoryNotCreated;
        return;
      }
    } catch (const Poco::FileException&) {
      // The download folder takes no file: nothing can become ready there.
      Log("Stav aktualizací nelze uložit: " + StateFile());
      result_ = kUpdateDirectoryNotCreated;
      return;
    }
    if (cancel_.Cancelled()) return;
  }
}

namespace {

/// The state entry of a manifest file as the installer reads it, not yet verified.
AutoPtr<Element> NewStateEntry(Document& state, Element& file, const std::string& app_path) {
  AutoPtr<Element> entry = state.createElement("file");
  entry->setAttribute("success", "0");
  if (file.hasAttribute("exclude")) entry->setAttribute("exclude", file.getAttribute("exclude"));
  if (file.hasAttribute("run")) entry->setAttribute("run", file.getAttribute("run"));
  entry->setAttribute("name", file.getAttribute("name"));
  if (file.hasAttribute("destName")) {
    AddTextChild(state, *entry, "destName", file.getAttribute("destName"));
  }
  if (file.hasAttribute("ver")) AddTextChild(state, *entry, "version", file.getAttribute("ver"));
  if (file.hasAttribute("size")) AddTextChild(state, *entry, "size", file.getAttribute("size"));
  AddTextChild(state, *entry, "crc", file.getAttribute("crc"));
  if (file.hasAttribute("dir")) {
    std::string dir = file.getAttribute("dir");
    const std::size_t app = dir.find("{app}");
    if (app != std::string::npos) dir.erase(app, 5);
    AddTextChild(state, *entry, "destDir", app_path + dir);
  }
  return entry;
}

Element* FindStateEntry(Element& files, const std::string& name) {
  for (Element* entry : ChildElements(&files, "file")) {
    if (entry->getAttribute("name") == name) return entry;
  }
  return nullptr;
}

/// The state entry of a manifest file, made anew from the manifest (a newer release may give a
/// name other contents) in the place of the earlier entry, whose flag it keeps.
Element& RefreshStateEntry(Document& state, Element& files, Element& file,
                           const std::string& app_path) {
  AutoPtr<Element> entry = NewStateEntry(state, file, app_path);
  Element* earlier = FindStateEntry(files, file.getAttribute("name"));
  if (earlier == nullptr) {
    files.appendChild(entry);
  } else {
    entry->setAttribute("success", earlier->getAttribute("success"));
    files.replaceChild(entry, earlier);
  }
  return *entry;
}

}  // namespace

/// How a pass over a release's files ended; Result says once which result of the check that is.
struct TNewVersionThread::TDownloadOutcome {
  int last = kUpdateHostNotConnected;  // the last download's result
  bool ssl_failed = false;             // TLS could not be set up: the files after it were not tried
  bool failed_file = false;            // a file was refused by name, missing or corrupt
  bool complete = false;               // every file of the release is verified
  bool cancelled = false;

  int Result() const {
    if (cancelled) return last;
    if (ssl_failed) return kUpdateSSLNotLoaded;
    if (complete) return kUpdateReady;
    return failed_file ? kUpdateNotCompleted : kUpdateHostNotConnected;
  }
};

namespace {

/// Creates the download folder and removes partial files left by a check that was killed; false
/// when the folder cannot be created.
bool PrepareDownloadDir(const std::string& dir) {
  try {
    Poco::File(dir).createDirectories();
  } catch (...) {
    return false;
  }
  platform::RemoveLeftoverTemporaries(dir);
  return true;
}

/// Whether the release names a program to run that cannot be a file of the download folder.
bool RunRefused(const Element* run) {
  return run != nullptr && run->hasAttribute("name") &&
         !update::IsPlainFileName(run->getAttribute("name"));
}

/// Marks the state ready for the installer, with the program it is to run.
void MarkReadyToInstall(Document& state, Element& files, Element* run) {
  files.setAttribute("readyToInstall", "1");
  if (run == nullptr) return;
  Element* state_run = FindOrAdd(state, *state.documentElement(), "run");
  for (const char* attribute : {"name", "reboot", "param"}) {
    state_run->setAttribute(attribute, run->getAttribute(attribute));
  }
}

}  // namespace

bool TNewVersionThread::ProcessProduct(Element& product) {
  Element* servers = product.getChildElement("servers");
  Element* server = servers != nullptr ? servers->getChildElement("server") : nullptr;
  Element* manifest_files = product.getChildElement("files");
  Element* run = product.getChildElement("run");
  if (!PrepareDownloadDir(DownloadDir())) return false;
  AutoPtr<Document> state = LoadState(StateFile());
  Element& files = *FindOrAdd(*state, *state->documentElement(), "files");
  files.setAttribute("readyToInstall", "0");
  SaveState(*state, StateFile());
  if (server == nullptr || manifest_files == nullptr) {
    // Nothing to fetch from: the release cannot be complete.
    result_ = kUpdateNotCompleted;
    return true;
  }
  TDownloadOutcome outcome =
      DownloadFiles(server->getAttribute("url"), *manifest_files, *state, files);
  // Ready only when every file of the release is verified.
  const bool run_refused = RunRefused(run);
  outcome.complete = outcome.complete && !run_refused;
  outcome.failed_file = outcome.failed_file || run_refused;
  outcome.cancelled = cancel_.Cancelled();
  result_ = outcome.Result();
  // A check cut short has not seen every file, even when its last one was fetched.
  if (outcome.complete && !outcome.cancelled) MarkReadyToInstall(*state, files, run);
  SaveState(*state, StateFile());
  return true;
}

TNewVersionThread::TDownloadOutcome TNewVersionThread::DownloadFiles(const std::string& base,
                                                                     Element& manifest_files,
                                                                     Document& state,
                                                                     Element& files) {
  TDownloadOutcome outcome;
  outcome.complete = true;
  for (Element* file : ChildElements(&manifest_files, "file")) {
    const std::string name = file->getAttribute("name");
    const std::string refusal = Refusal(*file, base);
    if (!refusal.empty()) {
      Log("Soubor aktualizace odmítnut: " + name + " - " + refusal);
      outcome.failed_file = true;
      outcome.complete = false;
      continue;
    }
    Element& entry = RefreshStateEntry(state, files, *file, AppPath);
    if (entry.getAttribute("success") == "1" && MatchesOnDisk(DownloadDir() + name, entry)) {
      outcome.last = kUpdateReady;
      continue;
    }
    entry.setAttribute("success", "0");
    if (outcome.ssl_failed) {
      outcome.complete = false;
      continue;
    }
    if (ProcStahovaniSouboru) ProcStahovaniSouboru(Viditelnost, name);
    outcome.last =
        DownloadFile(base + name, name, file->getAttribute("size"), file->getAttribute("crc"));
    if (outcome.last == kUpdateSSLNotLoaded) outcome.ssl_failed = true;
    if (outcome.last == kUpdateFileNotFound || outcome.last == kUpdateFileCorrupt) {
      outcome.failed_file = true;
    }
    if (outcome.last == kUpdateReady) {
      entry.setAttribute("success", "1");
      SaveState(state, StateFile());
    } else {
      outcome.complete = false;
    }
    if (cancel_.Cancelled()) break;
  }
  return outcome;
}

std::string TNewVersionThread::Refusal(Element& file, const std::string& base) const {
  const std::string name = file.getAttribute("name");
  if (!update::IsPlainFileName(name)) return "název není prostý název souboru";
  if (Poco::icompare(name, kStateFileName) == 0) return "název patří stavu aktualizací";
  if (file.hasAttribute("destName") && !update::IsPlainFileName(file.getAttribute("destName"))) {
    return "cílový název není prostý název souboru";
  }
  if (file.hasAttribute("dir") && !update::IsPlainFolder(file.getAttribute("dir"))) {
    return "cílová složka neleží ve složce programu";
  }
  // A checksum proves nothing against a file that anyone on the way could have changed.
  if (pouzito_ssl_ && Poco::icompare(base.substr(0, 8), "https://") != 0) {
    return "soubor není nabízen přes https";
  }
  return {};
}

void TNewVersionThread::Log(const std::string& line) const {
  if (LogLine) LogLine(line);
}

int TNewVersionThread::DownloadFile(const std::string& url, const std::string& name,
                                    const std::string& size, const std::string& crc) {
  Poco::Net::Context::Ptr context;
  const Poco::URI uri(url);
  if (Poco::icompare(uri.getScheme(), "https") == 0) {
    try {
      context = update::ClientContext(CAFile);
    } catch (...) {
      return kUpdateSSLNotLoaded;
    }
  }
  try {
    const std::chrono::milliseconds timeout(Timeout * 1000);
    update::TClientConnection connection(uri, {timeout, timeout}, context, cancel_);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri.getPathEtc(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    connection.SetHost(request);
    connection.Session().sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = connection.Session().receiveResponse(response);
    if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_NOT_FOUND) {
      return kUpdateFileNotFound;
    }
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) return kUpdateHostNotConnected;
    const std::int64_t announced = WholeNumber(size);
    const std::int64_t limit = announced >= 0 ? std::min(announced, kMaxFileBytes) : kMaxFileBytes;
    file_size_ = response.hasContentLength() ? response.getContentLength64() : announced;
    std::int64_t received = 0;
    // The checksum follows the bytes as they arrive, so the file is not read a second time.
    Poco::Checksum checksum(Poco::Checksum::TYPE_CRC32);
    // Written beside its final name and renamed over it only once verified; every return before
    // that removes what was written.
    platform::TFileReplacement file(DownloadDir() + name);
    std::vector<char> buffer(kCopyChunk);
    // Reading stops one chunk beyond the limit: a larger file is refused, never stored whole.
    while (body && received <= limit) {
      body.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const std::streamsize got = body.gcount();
      if (got <= 0) break;
      file.Write(buffer.data(), static_cast<std::size_t>(got));
      checksum.update(buffer.data(), static_cast<unsigned>(got));
      received += got;
      if (ProcPrubehStahovani && file_size_ > 0) {
        ProcPrubehStahovani(Viditelnost, received, file_size_,
                            static_cast<int>((received * 100 + file_size_ / 2) / file_size_));
      }
    }
    if (ProcPrubehStahovani) ProcPrubehStahovani(Viditelnost, file_size_, file_size_, 100);
    if (received > limit) return announced >= 0 ? kUpdateFileCorrupt : kUpdateHostNotConnected;
    if (response.hasContentLength() && received != response.getContentLength64()) {
      return announced >= 0 ? kUpdateFileCorrupt : kUpdateHostNotConnected;
    }
    if (announced >= 0 && received != announced) return kUpdateFileCorrupt;
    if (!crc.empty() && CrcText(checksum) != crc) return kUpdateFileCorrupt;
    file.Commit();
    return kUpdateReady;
  } catch (const Poco::FileException&) {
    Log("Soubor aktualizace nelze uložit: " + name);
    return kUpdateHostNotConnected;
  } catch (...) {
    return kUpdateHostNotConnected;
  }
}

void TNewVersionThread::DoResult() {
  try {
    if (ProcPrubehStahovani) ProcPrubehStahovani(Viditelnost, 0, 0, 0);
    if (ProcVysledek) ProcVysledek(Viditelnost, result_, StateFile());
  } catch (...) {
    // A callback's failure never leaves the check's thread.
  }
}

TNovaVerze::TNovaVerze(const std::string& app_path, bool after_installation) : AppPath(app_path) {
  const Poco::File folder(AppPath + kDownloadDir);
  try {
    if (after_installation && folder.exists()) Poco::File(folder).remove(true);
  } catch (const Poco::Exception&) {
    // What cannot be removed now is left for the next start after an installation.
  }
  PrepareToInstall();
}

bool TNovaVerze::PrepareToInstall() {
  ReadyToInstall = false;
  FileToRun.clear();
  FileParam.clear();
  const std::string folder = AppPath + kDownloadDir + "/";
  try {
    if (!Poco::File(folder + kStateFileName).exists()) return false;
    AutoPtr<Document> state = ParseXml(ReadFile(folder + kStateFileName));
    Element* root = state->documentElement();
    Element* files = root != nullptr ? root->getChildElement("files") : nullptr;
    ReadyToInstall = files != nullptr && files->getAttribute("readyToInstall") == "1";
    Element* run = root != nullptr ? root->getChildElement("run") : nullptr;
    if (!ReadyToInstall || run == nullptr || !run->hasAttribute("name")) return ReadyToInstall;
    // Only a verified file of the folder is named for the installer.
    const std::string name = run->getAttribute("name");
    Element* entry = update::IsPlainFileName(name) ? FindStateEntry(*files, name) : nullptr;
    if (entry != nullptr && entry->getAttribute("success") == "1" &&
        MatchesOnDisk(folder + name, *entry)) {
      FileToRun = folder + name;
      if (run->hasAttribute("param")) FileParam = run->getAttribute("param");
    }
  } catch (const Poco::Exception&) {
    ReadyToInstall = false;
  }
  return ReadyToInstall;
}
