#include "db/uFBConnection.h"

#include <algorithm>

#include "platform/uPlatform.h"

namespace {

// A database parameter block: version byte, then items of tag, length byte and value.
class TParameterBlock {
 public:
  TParameterBlock() { bytes_.push_back(isc_dpb_version1); }

  void AddText(char tag, const std::string& value) {
    if (value.size() > 255) throw EFBError("a connection setting is longer than 255 bytes");
    bytes_.push_back(tag);
    bytes_.push_back(static_cast<char>(value.size()));
    bytes_.append(value);
  }
  void AddNumber(char tag, std::uint32_t value) {
    bytes_.push_back(tag);
    bytes_.push_back(4);
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  void AddFlag(char tag) {
    bytes_.push_back(tag);
    bytes_.push_back(0);
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Plain ASCII reads the same in every code page: statement texts and names need no conversion.
bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsAnsiCodePage(const std::string& code_page) {
  return code_page != "UTF8" && code_page != "UNICODE_FSS";
}

// Read committed, newest committed version, wait for a lock at most kLockTimeoutSeconds.
constexpr char kTpb[] = {isc_tpb_version3,
                         isc_tpb_write,
                         isc_tpb_read_committed,
                         isc_tpb_rec_version,
                         isc_tpb_wait,
                         isc_tpb_lock_timeout,
                         1,
                         kLockTimeoutSeconds};

}  // namespace

ISC_STATUS StartStatementTransaction(const TFBApi& api, ISC_STATUS* status, isc_db_handle* db,
                                     isc_tr_handle* transaction) {
  return api.isc_start_transaction(status, transaction, 1, db,
                                   static_cast<unsigned short>(sizeof kTpb), kTpb);
}

TFBConnection::~TFBConnection() { Detach(); }

void TFBConnection::Attach(std::shared_ptr<TFBClient> client, const TFBAttachSettings& settings) {
  std::lock_guard lock(mutex_);
  DetachLocked();
  AttachLocked(std::move(client), settings);
}

void TFBConnection::Create(std::shared_ptr<TFBClient> client, const std::string& create_statement,
                           const TFBAttachSettings& settings) {
  std::lock_guard lock(mutex_);
  DetachLocked();
  ISC_STATUS_ARRAY status{};
  isc_db_handle created = 0;
  isc_tr_handle none = 0;
  const TFBApi& api = client->Api();
  if (api.isc_dsql_execute_immediate(status, &created, &none, 0, create_statement.c_str(), 3,
                                     nullptr) != 0) {
    throw client->Error(status);
  }
  // The new database is attached without the connection's character set and time-out: attach
  // again the ordinary way.
  api.isc_detach_database(status, &created);
  AttachLocked(std::move(client), settings);
}

void TFBConnection::AttachLocked(std::shared_ptr<TFBClient> client,
                                 const TFBAttachSettings& settings) {
  TParameterBlock dpb;
  dpb.AddText(isc_dpb_user_name, settings.user_name);
  dpb.AddText(isc_dpb_password, settings.password);
  dpb.AddText(isc_dpb_lc_ctype, settings.code_page);
  dpb.AddNumber(isc_dpb_sql_dialect, 3);
  dpb.AddNumber(isc_dpb_connect_timeout, settings.connect_timeout_seconds);
  dpb.AddFlag(isc_dpb_utf8_filename);
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = 0;
  if (client->Api().isc_attach_database(status, 0, settings.target.c_str(), &db,
                                        static_cast<short>(dpb.Bytes().size()),
                                        dpb.Bytes().data()) != 0) {
    throw client->Error(status);
  }
  client_ = std::move(client);
  db_ = db;
  ++generation_;
  ansi_ = IsAnsiCodePage(settings.code_page);
}

void TFBConnection::Detach() noexcept {
  std::lock_guard lock(mutex_);
  DetachLocked();
}

void TFBConnection::DetachLocked() noexcept {
  if (db_ == 0) return;
  ISC_STATUS_ARRAY status{};
  // A query of another thread may still hold a transaction; it finds the generation changed.
  for (isc_tr_handle handle : transactions_) {
    client_->Api().isc_rollback_transaction(status, &handle);
  }
  transactions_.clear();
  client_->Api().isc_detach_database(status, &db_);
  db_ = 0;
  ++generation_;
  // The library goes with its last attachment, so that none is left to unload when the module
  // itself is unloaded.
  client_.reset();
}

bool TFBConnection::Connected() const {
  std::lock_guard lock(mutex_);
  return db_ != 0;
}

std::uint64_t TFBConnection::Generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::string TFBConnection::ToDb(const std::string& utf8) const {
  return ansi_ && !IsAscii(utf8) ? platform::Utf8ToAnsi(utf8) : utf8;
}

std::string TFBConnection::FromDb(const std::string& text) const {
  return ansi_ && !IsAscii(text) ? platform::AnsiToUtf8(text) : text;
}

bool TFBConnection::LiveLocked(std::uint64_t generation) const {
  return db_ != 0 && generation == generation_;
}

void TFBConnection::CheckLive(std::uint64_t generation) const {
  if (!LiveLocked(generation)) throw EFBError("Database not opened");
}

void TFBConnection::Fail(const ISC_STATUS* status) {
  EFBError error = client_->Error(status);
  // A lost attachment is closed at once: the slot tells the truth and holds nothing of it.
  if (error.ConnectionLost()) DetachLocked();
  throw error;
}

void TFBConnection::Register(isc_tr_handle handle) { transactions_.push_back(handle); }

void TFBConnection::Unregister(isc_tr_handle handle) {
  transactions_.erase(std::remove(transactions_.begin(), transactions_.end(), handle),
                      transactions_.end());
}

TFBTransaction::TFBTransaction(TFBConnection& connection)
    : connection_(connection), generation_(connection.Generation()) {
  connection_.Call(generation_, [this](const TFBApi& api, isc_db_handle* db, ISC_STATUS* status) {
    const ISC_STATUS result = StartStatementTransaction(api, status, db, &handle_);
    if (result == 0) connection_.Register(handle_);
    return result;
  });
}

TFBTransaction::~TFBTransaction() {
  if (handle_ == 0) return;
  const isc_tr_handle registered = handle_;
  connection_.TryCall(generation_, [&](const TFBApi& api, isc_db_handle*, ISC_STATUS* status) {
    connection_.Unregister(registered);
    return api.isc_rollback_transaction(status, &handle_);
  });
}

void TFBTransaction::Commit() {
  const isc_tr_handle registered = handle_;
  connection_.Call(generation_, [&](const TFBApi& api, isc_db_handle*, ISC_STATUS* status) {
    const ISC_STATUS result = api.isc_commit_transaction(status, &handle_);
    if (result == 0) connection_.Unregister(registered);
    return result;
  });
}
