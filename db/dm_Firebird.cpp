/*
 * Keeps the settings of the connection slots and opens, creates, drops and closes databases
 * through them. The public overloads store whatever host, port or credentials they were given with
 * WriteSlot, then end in OpenCore, CreateCore or DropCore, which record a result code in the slot
 * and return it. Settings are shared under settings_mutex_; the cores work on copies, so the lock
 * is not held while a library loads, a server answers or a file is deleted. A client library path
 * must be set before a slot can open. Opening, creating and dropping also move the current slot,
 * which the plain property accessors use.
 */
#include "db/dm_Firebird.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include "platform/uPlatform.h"
#include "tavrix_deploy.h"

TFirebird* Firebird = nullptr;
std::vector<RConnectedUsers> ConnectedUsers;

namespace {

constexpr std::uint16_t kDefaultPort = 3050;

struct TErrorText {
  int code;
  const char* text;
};

// Codes are grouped by operation in steps of 16: creating starts at 17, opening at 33, dropping at
// 49, tables at 65 and triggers at 81.
constexpr TErrorText kErrorTexts[] = {
    {0, "No Errors"},
    {1, "Database not opened"},
    {17, "Create Database: Directory not created"},
    {18, "Create Database: Invalid directory"},
    {19, "Create Database: Database not created"},
    {33, "Open Database: Library not defined"},
    {34, "Open Database: Library not found"},
    {49, "Drop Database: Database not found"},
    {50, "Drop Database: Database not deleted"},
    {65, "Create Table: Table not created"},
    {66, "Alter Table: Table not exists"},
    {67, "Alter Table: Table not altered"},
    {68, "Delete Table: Table not deleted"},
    {81, "Create Trigger: Trigger not created"},
    {82, "Delete Trigger: Trigger not deleted"},
};

bool IsEmbedded(const TFirebirdSetting& setting) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // default "firebird-2.5" fails it at the ninth character.
  return setting.Protocol.rfind("firebirdd", 0) == 0;
}

// Whether this process opens or creates the file itself rather than asking a server.
bool OpensFileItself(const TFirebirdSetting& setting) {
  // The embedded protocol wins over a host name, so the default "localhost" does not send an
  // embedded slot to a server.
  return IsEmbedded(setting) || setting.HostName.empty();
}

// The server part of a path sent to a server: the host, and the port when it is not the default.
std::string ServerPrefix(const TFirebirdSetting& setting) {
  // Host "srv" gives "srv:" with port 3050 and "srv/3051:" with port 3051.
  std::string prefix = setting.HostName;
  if (setting.HostPort != kDefaultPort) prefix += "/" + std::to_string(setting.HostPort);
  return prefix + ":";
}

}  // namespace

std::string FirebirdErrorText(int code) {
  for (const TErrorText& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  return "";
}

std::string CreateDatabaseStatement(const TFirebirdSetting& setting) {
  // Must choose the target just as AttachSettings does, or a database would be created in one
  // place and attached in another. A path for a server is not made native, because it is read on
  // the server's machine.
  const std::string target = OpensFileItself(setting) ? platform::NativePath(setting.Database)
                                                      : ServerPrefix(setting) + setting.Database;
  return "CREATE DATABASE " + QuotedLiteral(target) + " USER " + QuotedLiteral(setting.UserName) +
         " PASSWORD " + QuotedLiteral(setting.Password) + " PAGE_SIZE " +
         std::to_string(setting.PageSize) + " DEFAULT CHARACTER SET " + setting.CodePage;
}

// FBLibrary and Database stay empty here, so an open before SetFBLibrary ends with code 33.
TFirebird::TFirebird() {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    // Without a call that picks another slot, the setters therefore write to slot 5, not to slot
    // 0.
    index_ = slot;
    TFirebirdSetting& setting = settings_[slot];
    setting.UserName = "SYSDBA";
    setting.Password = tavrix::deploy::kDefaultDbPassword;
    setting.CodePage = "WIN1250";
    setting.Protocol = "firebird-2.5";
    setting.HostName = "localhost";
    setting.HostPort = kDefaultPort;
    setting.PageSize = 8192;
  }
  query_ = std::make_unique<TFBQuery>(connections_[0]);
  tmp_query_ = std::make_unique<TFBQuery>(connections_[0]);
}

TFirebird::~TFirebird() {
  // The shared queries free their statements while the attachment still exists.
  query_.reset();
  tmp_query_.reset();
  for (TFBConnection& connection : connections_) connection.Detach();
}

// Turns any number into a valid array index: 5 stays 5, while -1 and 6 become 0.
int TFirebird::Slot(int DBID) { return DBID >= 1 && DBID < kSlotCount ? DBID : 0; }

// Callers go on with the returned slot instead of reading index_ again, because another thread may
// move the current slot at any moment.
int TFirebird::MakeCurrent(int DBID) {
  const int slot = Slot(DBID);
  std::lock_guard lock(settings_mutex_);
  index_ = slot;
  return slot;
}

// Gives a copy, so the caller can use it after the lock is released. The index is not checked;
// pass it through Slot first.
TFirebirdSetting TFirebird::Setting(int slot) const {
  std::lock_guard lock(settings_mutex_);
  return settings_[slot];
}

// The change runs while settings_mutex_ is held, and that mutex is not recursive: a callback that
// called Setting, Get or Record would lock it twice.
template <typename F>
void TFirebird::Update(int slot, F&& change) {
  std::lock_guard lock(settings_mutex_);
  change(settings_[slot]);
}

// Writes to whichever slot is current at this moment. The cores use RecordIn instead, so that
// their result stays with the slot they worked on.
int TFirebird::Record(int code) {
  std::lock_guard lock(settings_mutex_);
  settings_[index_].LastError = code;
  return code;
}

int TFirebird::RecordIn(int slot, int code) {
  Update(slot, [code](TFirebirdSetting& s) { s.LastError = code; });
  return code;
}

int TFirebird::FirebirdIndex() const {
  std::lock_guard lock(settings_mutex_);
  return index_;
}

void TFirebird::SetFirebirdIndex(int DBID) { MakeCurrent(DBID); }

// Slot number and field are read under one lock, so a single access cannot straddle a slot change.
// Two accesses in a row can: a host name and a port set one after the other may reach different
// slots if another thread switches between them.
template <typename T>
T TFirebird::Get(T TFirebirdSetting::*field) const {
  std::lock_guard lock(settings_mutex_);
  return settings_[index_].*field;
}

template <typename T>
void TFirebird::Set(T TFirebirdSetting::*field, const T& value) {
  std::lock_guard lock(settings_mutex_);
  settings_[index_].*field = value;
}

std::string TFirebird::UserName() const { return Get(&TFirebirdSetting::UserName); }
void TFirebird::SetUserName(const std::string& value) { Set(&TFirebirdSetting::UserName, value); }
std::string TFirebird::Password() const { return Get(&TFirebirdSetting::Password); }
void TFirebird::SetPassword(const std::string& value) { Set(&TFirebirdSetting::Password, value); }
std::string TFirebird::CodePage() const { return Get(&TFirebirdSetting::CodePage); }
void TFirebird::SetCodePage(const std::string& value) { Set(&TFirebirdSetting::CodePage, value); }
std::int32_t TFirebird::PageSize() const { return Get(&TFirebirdSetting::PageSize); }
void TFirebird::SetPageSize(std::int32_t value) { Set(&TFirebirdSetting::PageSize, value); }
std::string TFirebird::Database() const { return Get(&TFirebirdSetting::Database); }
void TFirebird::SetDatabase(const std::string& value) { Set(&TFirebirdSetting::Database, value); }
std::string TFirebird::HostName() const { return Get(&TFirebirdSetting::HostName); }
void TFirebird::SetHostName(const std::string& value) { Set(&TFirebirdSetting::HostName, value); }
std::uint16_t TFirebird::HostPort() const { return Get(&TFirebirdSetting::HostPort); }
void TFirebird::SetHostPort(std::uint16_t value) { Set(&TFirebirdSetting::HostPort, value); }
std::int32_t TFirebird::LastError() const { return Get(&TFirebirdSetting::LastError); }
void TFirebird::SetLastError(std::int32_t value) { Record(value); }
std::string TFirebird::LastErr() const { return FirebirdErrorText(LastError()); }
std::string TFirebird::FBLibrary() const { return Get(&TFirebirdSetting::FBLibrary); }

void TFirebird::SetFBLibrary(const std::string& path) {
  std::lock_guard lock(settings_mutex_);
  for (TFirebirdSetting& setting : settings_) setting.FBLibrary = path;
}

// Reads slot 0 whatever the current slot is, unlike the accessors above. SetProtocol likewise
// leaves slots 1 to 5 alone, and OpensFileItself looks at the protocol of the slot in hand.
std::string TFirebird::Protocol() const { return Setting(0).Protocol; }

void TFirebird::SetProtocol(const std::string& protocol) {
  Update(0, [&](TFirebirdSetting& s) { s.Protocol = protocol; });
}

std::shared_ptr<TFBClient> TFirebird::Client(const std::string& path) {
  const std::string native = platform::NativePath(path);
  // Held across the loading too, so two threads asking for the same path share one client instead
  // of loading it twice.
  std::lock_guard lock(clients_mutex_);
  // The map holds weak pointers and so keeps no library loaded. An entry that is new or expired
  // locks to null and leads to a fresh load; if that load throws, the entry stays empty and the
  // next call tries again.
  std::shared_ptr<TFBClient> client = clients_[native].lock();
  if (!client) {
    client = std::make_shared<TFBClient>(native);
    clients_[native] = client;
  }
  return client;
}

TFBAttachSettings TFirebird::AttachSettings(const TFirebirdSetting& setting) const {
  TFBAttachSettings attach;
  attach.target = OpensFileItself(setting) ? platform::NativePath(setting.Database)
                                           : ServerPrefix(setting) + setting.Database;
  attach.user_name = setting.UserName;
  attach.password = setting.Password;
  attach.code_page = setting.CodePage;
  return attach;
}

TFBConnection& TFirebird::Connection(int DBID) { return connections_[Slot(DBID)]; }

void TFirebird::SetPoolOptions(const TFBPoolOptions& options) {
  connections_[0].SetPoolOptions(options);
}

int TFirebird::AttachmentCount() const { return connections_[0].AttachmentCount(); }

// An absent value keeps what the slot has, while an empty string is stored: an empty host makes
// the slot open the file itself. One Update covers all fields, so no reader sees a new host with
// an old database.
void TFirebird::WriteSlot(int db_id, const std::optional<std::string>& host,
                          const std::optional<std::uint16_t>& port,
                          const std::optional<std::string>& user_name,
                          const std::optional<std::string>& password,
                          const std::string& database_name) {
  const int slot = MakeCurrent(db_id);
  Update(slot, [&](TFirebirdSetting& s) {
    if (host) s.HostName = *host;
    if (port) s.HostPort = *port;
    if (user_name) s.UserName = *user_name;
    if (password) s.Password = *password;
    s.Database = database_name;
  });
}

int TFirebird::OpenCore(int db_id, const std::string& database_name) {
  const int slot = MakeCurrent(db_id);
  const std::string library = Setting(slot).FBLibrary;
  // Both library checks come before Database is stored, so a failure here leaves the slot's
  // database name as it was, unless WriteSlot has already replaced it.
  if (library.empty()) return RecordIn(slot, 33);
  if (!Poco::File(platform::NativePath(library)).exists()) return RecordIn(slot, 34);
  Update(slot, [&](TFirebirdSetting& s) { s.Database = database_name; });
  std::shared_ptr<TFBClient> client;
  // Loading and attaching have separate try blocks to keep the codes apart: 34 for a library that
  // does not load, 1 for a failed connection. Exceptions of other types pass to the caller and
  // record nothing.
  try {
    client = Client(library);
  } catch (const EFBLibraryError&) {
    return RecordIn(slot, 34);
  }
  try {
    connections_[slot].Attach(client, AttachSettings(Setting(slot)));
    return RecordIn(slot, 0);
  } catch (const EFBError&) {
    return RecordIn(slot, 1);
  }
}

int TFirebird::CreateCore(int db_id, const std::string& database_name) {
  const int slot = MakeCurrent(db_id);
  // Only a local file gets its directory checked and made; a server's directories are not
  // reachable from here.
  if (OpensFileItself(Setting(slot))) {
    // Either separator ends the directory: the configured form or a native absolute path.
    const std::size_t separator = database_name.find_last_of("\\/");
    if (separator == std::string::npos) return RecordIn(slot, 18);
    // The separator stays in the directory name: "C:\db\x.fdb" gives "C:\db\", and "C:\x.fdb"
    // gives the root "C:\" rather than a bare "C:".
    Poco::File directory(platform::NativePath(database_name.substr(0, separator + 1)));
    try {
      if (!directory.exists()) directory.createDirectories();
    } catch (const Poco::Exception&) {
      return RecordIn(slot, 17);
    }
  }
  Update(slot, [&](TFirebirdSetting& s) { s.Database = database_name; });
  // Statement and attach settings come from this one copy, so they name the same database even if
  // another thread changes the slot meanwhile.
  const TFirebirdSetting setting = Setting(slot);
  // The former attachment is given up before the attempt, so it is gone even when creating fails
  // with 19.
  connections_[slot].Detach();
  try {
    connections_[slot].Create(Client(setting.FBLibrary), CreateDatabaseStatement(setting),
                              AttachSettings(setting));
    return RecordIn(slot, 0);
  } catch (const std::exception&) {
    return RecordIn(slot, 19);
  }
}

int TFirebird::DropCore(int db_id, const std::string& database_name) {
  const int slot = MakeCurrent(db_id);
  // Recorded in advance, so both failure exits below can simply return 50.
  RecordIn(slot, 50);
  // Only the host name counts here, not the protocol: a slot still holding the default "localhost"
  // gets 50 even with the embedded protocol.
  if (!Setting(slot).HostName.empty()) return 50;
  // The slot must let go of the file first, since Windows refuses to delete one that is held open.
  // If deleting then fails, the slot stays closed.
  connections_[slot].Detach();
  try {
    Poco::File(platform::NativePath(database_name)).remove();
    return RecordIn(slot, 0);
  } catch (const Poco::Exception&) {
    return 50;
  }
}

int TFirebird::OpenDatabase(int DBID, const std::string& ADatabaseName) {
  return OpenCore(DBID, ADatabaseName);
}
int TFirebird::OpenDatabase(int DBID, const std::string& AHost, std::uint16_t APort,
                            const std::string& ADatabaseName, const std::string& AUserName,
                            const std::string& APassword) {
  WriteSlot(DBID, AHost, APort, AUserName, APassword, ADatabaseName);
  return OpenCore(DBID, ADatabaseName);
}
// The number of strings decides their meaning: after the slot number, three are database, user and
// password, while two are host and database.
int TFirebird::OpenDatabase(int DBID, const std::string& ADatabaseName,
                            const std::string& AUserName, const std::string& APassword) {
  WriteSlot(DBID, std::nullopt, std::nullopt, AUserName, APassword, ADatabaseName);
  return OpenCore(DBID, ADatabaseName);
}
int TFirebird::OpenDatabase(int DBID, const std::string& AHost, const std::string& ADatabaseName) {
  // The port is left as the slot has it, so a port set earlier still applies to the new host.
  WriteSlot(DBID, AHost, std::nullopt, std::nullopt, std::nullopt, ADatabaseName);
  return OpenCore(DBID, ADatabaseName);
}
int TFirebird::OpenDatabase(const std::string& AHost, std::uint16_t APort,
                            const std::string& ADatabaseName, const std::string& AUserName,
                            const std::string& APassword) {
  return OpenDatabase(0, AHost, APort, ADatabaseName, AUserName, APassword);
}
int TFirebird::OpenDatabase(const std::string& AHost, const std::string& ADatabaseName,
                            const std::string& AUserName, const std::string& APassword) {
  // Unlike the form with host and database only, this one puts the port back to 3050.
  return OpenDatabase(0, AHost, kDefaultPort, ADatabaseName, AUserName, APassword);
}
int TFirebird::OpenDatabase(const std::string& ADatabaseName, const std::string& AUserName,
                            const std::string& APassword) {
  return OpenDatabase(0, ADatabaseName, AUserName, APassword);
}
int TFirebird::OpenDatabase(const std::string& AHost, const std::string& ADatabaseName) {
  return OpenDatabase(0, AHost, ADatabaseName);
}
int TFirebird::OpenDatabase(const std::string& ADatabaseName) { return OpenCore(0, ADatabaseName); }

int TFirebird::CreateDatabase(int DBID, const std::string& ADatabaseName) {
  return CreateCore(DBID, ADatabaseName);
}
int TFirebird::CreateDatabase(int DBID, const std::string& AHost, std::uint16_t APort,
                              const std::string& ADatabaseName, const std::string& AUserName,
                              const std::string& APassword) {
  // The settings are stored before CreateCore checks the directory, so after code 17 or 18 the
  // slot already names the new database.
  WriteSlot(DBID, AHost, APort, AUserName, APassword, ADatabaseName);
  return CreateCore(DBID, ADatabaseName);
}
int TFirebird::CreateDatabase(int DBID, const std::string& ADatabaseName,
                              const std::string& AUserName, const std::string& APassword) {
  WriteSlot(DBID, std::nullopt, std::nullopt, AUserName, APassword, ADatabaseName);
  return CreateCore(DBID, ADatabaseName);
}
int TFirebird::CreateDatabase(int DBID, const std::string& AHost,
                              const std::string& ADatabaseName) {
  WriteSlot(DBID, AHost, std::nullopt, std::nullopt, std::nullopt, ADatabaseName);
  return CreateCore(DBID, ADatabaseName);
}
int TFirebird::CreateDatabase(const std::string& AHost, const std::string& ADatabaseName,
                              const std::string& AUserName, const std::string& APassword) {
  return CreateDatabase(0, AHost, kDefaultPort, ADatabaseName, AUserName, APassword);
}
int TFirebird::CreateDatabase(const std::string& ADatabaseName, const std::string& AUserName,
                              const std::string& APassword) {
  return CreateDatabase(0, ADatabaseName, AUserName, APassword);
}
int TFirebird::CreateDatabase(const std::string& AHost, const std::string& ADatabaseName) {
  return CreateDatabase(0, AHost, ADatabaseName);
}
int TFirebird::CreateDatabase(const std::string& ADatabaseName) {
  return CreateCore(0, ADatabaseName);
}

int TFirebird::DropDatabase(int DBID, const std::string& ADatabaseName) {
  return DropCore(DBID, ADatabaseName);
}
int TFirebird::DropDatabase(int DBID, const std::string& ADatabaseName,
                            const std::string& AUserName, const std::string& APassword) {
  // User name and password are kept in the slot but play no part in the deletion, which goes by
  // file path.
  WriteSlot(DBID, std::nullopt, std::nullopt, AUserName, APassword, ADatabaseName);
  return DropCore(DBID, ADatabaseName);
}
int TFirebird::DropDatabase(int DBID, const std::string& AHost, const std::string& ADatabaseName) {
  // Any host but an empty one makes DropCore answer 50, and the host stays in the slot afterwards.
  WriteSlot(DBID, AHost, std::nullopt, std::nullopt, std::nullopt, ADatabaseName);
  return DropCore(DBID, ADatabaseName);
}
int TFirebird::DropDatabase(int DBID, const std::string& AHost, const std::string& ADatabaseName,
                            const std::string& AUserName, const std::string& APassword) {
  WriteSlot(DBID, AHost, std::nullopt, AUserName, APassword, ADatabaseName);
  return DropCore(DBID, ADatabaseName);
}
int TFirebird::DropDatabase(const std::string& AHost, const std::string& ADatabaseName,
                            const std::string& AUserName, const std::string& APassword) {
  return DropDatabase(0, AHost, ADatabaseName, AUserName, APassword);
}
int TFirebird::DropDatabase(const std::string& ADatabaseName, const std::string& AUserName,
                            const std::string& APassword) {
  return DropDatabase(0, ADatabaseName, AUserName, APassword);
}
int TFirebird::DropDatabase(const std::string& AHost, const std::string& ADatabaseName) {
  return DropDatabase(0, AHost, ADatabaseName);
}
int TFirebird::DropDatabase(const std::string& ADatabaseName) { return DropCore(0, ADatabaseName); }
// Slot comes first because Setting does not check its index; DBID 9 reads the name stored in slot
// 0.
int TFirebird::DropDatabase(int DBID) { return DropCore(DBID, Setting(Slot(DBID)).Database); }
int TFirebird::DropDatabase() { return DropDatabase(0); }

// Leaves the settings, the last result code and the current slot untouched, so the slot can be
// opened again with the same values.
void TFirebird::CloseDatabase(int DBID) { Connection(DBID).Detach(); }

bool TFirebird::IsDatabaseOpen(int DBID) const { return connections_[Slot(DBID)].Connected(); }

bool TFirebird::IsDatabaseOpen() const { return IsDatabaseOpen(0); }

bool TFirebird::IsNetworkDatabase(int DBID) {
  return Setting(MakeCurrent(DBID)).HostName != "localhost";
}

bool TFirebird::IsNetworkDatabase() { return IsNetworkDatabase(0); }

// Returns a copy made under the lock; changing it does not affect the module.
TFBEventAlerter TFirebird::Events() const {
  std::lock_guard lock(settings_mutex_);
  return events_;
}
