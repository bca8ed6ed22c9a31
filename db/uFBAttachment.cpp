/*
 * Keeps one Firebird attachment together with the transactions and prepared statements that live
 * on it. Opening it builds a parameter block and attaches; from then on mutex_ guards the handle
 * db_, where 0 means closed, and the lists of transactions, shared reads and kept statements.
 * TFBTransaction works on top: it starts a transaction of its own or borrows a shared read, and
 * its destructor rolls back or returns what Commit has not ended. A lost connection closes the
 * attachment at once and zeroes the registered transaction handles, so later calls find it closed.
 */
#include "db/uFBAttachment.h"

#include <algorithm>

#include "platform/uPlatform.h"

namespace {

// A database parameter block: version byte, then items of tag, length byte and value.
class TParameterBlock {
 public:
  TParameterBlock() { bytes_.push_back(isc_dpb_version1); }

  void AddText(char tag, const std::string& value) {
    // The length goes into a single byte, so a longer value would be cut to a wrong length and
    // spoil the items after it.
    if (value.size() > 255) throw EFBError("a connection setting is longer than 255 bytes");
    bytes_.push_back(tag);
    bytes_.push_back(static_cast<char>(value.size()));
    bytes_.append(value);
  }
  // The lowest byte goes first on any machine: 10 becomes the bytes 10, 0, 0, 0.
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

// A writer waits for a locked row, but no longer than the time-out. The 1 is the length of the
// time-out's value, so kLockTimeoutSeconds must fit in one char.
constexpr char kWriteTpb[] = {isc_tpb_version3,
                              isc_tpb_write,
                              isc_tpb_read_committed,
                              isc_tpb_rec_version,
                              isc_tpb_wait,
                              isc_tpb_lock_timeout,
                              1,
                              kLockTimeoutSeconds};

// Read committed lets each statement see rows committed after the transaction began, so
// AcquireRead can lend one transaction to many queries.
constexpr char kReadTpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                             isc_tpb_rec_version, isc_tpb_nowait};

}  // namespace

bool FBAnsiCodePage(const std::string& code_page) {
  return code_page != "UTF8" && code_page != "UNICODE_FSS";
}

std::string FBToDb(const std::string& utf8, bool ansi) {
  return ansi ? platform::Utf8ToAnsi(utf8) : utf8;
}

std::string FBFromDb(const std::string& text, bool ansi) {
  return ansi ? platform::AnsiToUtf8(text) : text;
}

ISC_STATUS FBStartTransaction(const TFBApi& api, ISC_STATUS* status, isc_tr_handle* handle,
                              isc_db_handle* db, TFBTransactionKind kind) {
  const bool write = kind == TFBTransactionKind::kWrite;
  return api.isc_start_transaction(
      status, handle, 1, db,
      static_cast<unsigned short>(write ? sizeof kWriteTpb : sizeof kReadTpb),
      write ? kWriteTpb : kReadTpb);
}

// When Open throws, the destructor does not run; nothing is left to close, because Open stores the
// handle after success.
TFBAttachment::TFBAttachment(std::shared_ptr<TFBClient> client, const TFBAttachSettings& settings,
                             std::atomic<bool>* lost)
    : lost_(lost) {
  Open(std::move(client), settings);
}

TFBAttachment::TFBAttachment(std::shared_ptr<TFBClient> client, const std::string& create_statement,
                             const TFBAttachSettings& settings, std::atomic<bool>* lost)
    : lost_(lost) {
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
  Open(std::move(client), settings);
}

TFBAttachment::~TFBAttachment() { Detach(); }

// Attaches with a local handle and takes the lock afterwards, so a slow connection does not block
// other callers, and a failure leaves the members as they were.
void TFBAttachment::Open(std::shared_ptr<TFBClient> client, const TFBAttachSettings& settings) {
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
  std::lock_guard lock(mutex_);
  client_ = std::move(client);
  db_ = db;
}

void TFBAttachment::Detach() noexcept {
  std::lock_guard lock(mutex_);
  DetachLocked();
}

// The caller holds mutex_. Transactions are rolled back first, because Firebird refuses to detach
// while one is open. Their owners' handles are zeroed through the stored pointers. reads_ is left
// alone, since borrowers still point into it and return their reads later.
void TFBAttachment::DetachLocked() noexcept {
  if (db_ == 0) return;
  ISC_STATUS_ARRAY status{};
  // A query of another thread may still hold a transaction; it finds the attachment closed.
  for (isc_tr_handle* handle : transactions_) {
    client_->Api().isc_rollback_transaction(status, handle);
    *handle = 0;
  }
  transactions_.clear();
  // Detaching frees the attachment's statements.
  kept_.clear();
  client_->Api().isc_detach_database(status, &db_);
  db_ = 0;
  // The library goes with its last attachment, so that none is left to unload when the module
  // itself is unloaded.
  client_.reset();
}

bool TFBAttachment::Live() const {
  std::lock_guard lock(mutex_);
  return db_ != 0;
}

// A failed ping closes the attachment under the same lock, so Live answers false from then on.
bool TFBAttachment::Ping() noexcept {
  std::lock_guard lock(mutex_);
  if (db_ == 0) return false;
  ISC_STATUS_ARRAY status{};
  if (client_->Api().fb_ping(status, &db_) == 0) return true;
  DetachLocked();
  return false;
}

void TFBAttachment::CheckLive() const {
  if (db_ == 0) throw EFBError("Database not opened");
}

// Always throws; the caller holds mutex_. The error is built first because DetachLocked lets go of
// client_.
void TFBAttachment::Fail(const ISC_STATUS* status) {
  EFBError error = client_->Error(status);
  // A lost attachment is closed at once: it tells the truth and holds nothing of the server.
  if (error.ConnectionLost()) {
    DetachLocked();
    if (lost_ != nullptr) *lost_ = true;
  }
  throw error;
}

// The handle's address is registered, not its value, so the handle must stay in place until End
// removes it.
void TFBAttachment::Start(isc_tr_handle* handle, TFBTransactionKind kind) {
  Call([&](const TFBApi& api, isc_db_handle* db, ISC_STATUS* status) {
    const ISC_STATUS result = FBStartTransaction(api, status, handle, db, kind);
    if (result == 0) transactions_.push_back(handle);
    return result;
  });
}

void TFBAttachment::End(isc_tr_handle* handle, bool commit) {
  std::lock_guard lock(mutex_);
  // The work is gone with the attachment: a commit has to report that, while a rollback has
  // nothing left to do.
  if (db_ == 0) {
    if (commit) throw EFBError("Database not opened");
    return;
  }
  if (*handle == 0) return;
  ISC_STATUS_ARRAY status{};
  const TFBApi& api = client_->Api();
  const ISC_STATUS result = commit ? api.isc_commit_transaction(status, handle)
                                   : api.isc_rollback_transaction(status, handle);
  if (result != 0 && !commit) {
    // A rollback that fails leaves nothing to do but to forget the handle.
    *handle = 0;
  }
  // A commit that failed leaves its handle set and registered, so the owner's destructor can still
  // roll it back.
  if (*handle == 0) {
    transactions_.erase(std::remove(transactions_.begin(), transactions_.end(), handle),
                        transactions_.end());
  }
  if (result != 0 && commit) Fail(status);
}

// With a refresh of 1000 ms, a read begun 400 ms ago is lent again; at 1000 ms it is retired and a
// new one begins. A retired read stays open until its last user returns it.
isc_tr_handle* TFBAttachment::AcquireRead(std::chrono::milliseconds refresh) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    CheckLive();
    if (!reads_.empty()) {
      TSharedRead& newest = *reads_.back();
      if (!newest.retired && newest.handle != 0 && now - newest.started < refresh) {
        ++newest.users;
        return &newest.handle;
      }
      newest.retired = true;
      EndRetiredReadsLocked();
    }
  }
  // Each read sits behind its own pointer, so the handle's address, held by transactions_ and the
  // borrowers, survives growth of reads_.
  auto read = std::make_unique<TSharedRead>();
  read->started = now;
  read->users = 1;
  Start(&read->handle, TFBTransactionKind::kRead);
  std::lock_guard lock(mutex_);
  reads_.push_back(std::move(read));
  return &reads_.back()->handle;
}

void TFBAttachment::ReleaseRead(isc_tr_handle* handle) noexcept {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(reads_.begin(), reads_.end(),
                                  [&](const auto& read) { return &read->handle == handle; });
  if (found == reads_.end()) return;
  --(*found)->users;
  if ((*found)->retired) EndRetiredReadsLocked();
}

// The caller holds mutex_. A read goes when it has no users and is retired or its handle is 0
// after a detach. Its address leaves transactions_ before the read is destroyed, and i stays put
// after the erase, since the next read moves into its place.
void TFBAttachment::EndRetiredReadsLocked() noexcept {
  for (std::size_t i = 0; i < reads_.size();) {
    TSharedRead& read = *reads_[i];
    if (read.users > 0 || !(read.retired || read.handle == 0)) {
      ++i;
      continue;
    }
    if (read.handle != 0 && db_ != 0) {
      ISC_STATUS_ARRAY status{};
      client_->Api().isc_commit_transaction(status, &read.handle);
      if (read.handle != 0) client_->Api().isc_rollback_transaction(status, &read.handle);
    }
    transactions_.erase(std::remove(transactions_.begin(), transactions_.end(), &read.handle),
                        transactions_.end());
    reads_.erase(reads_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// AcquireRead retires an old read just when another query comes; this does it, and frees the kept
// statements, when none does.
void TFBAttachment::EndIdle(std::chrono::milliseconds refresh) noexcept {
  std::lock_guard lock(mutex_);
  if (std::chrono::steady_clock::now() - kept_used_ >= refresh) FreeKeptStatementsLocked();
  if (reads_.empty()) return;
  TSharedRead& newest = *reads_.back();
  if (std::chrono::steady_clock::now() - newest.started < refresh) return;
  newest.retired = true;
  EndRetiredReadsLocked();
}

// Takes the statement out of the list, so no two queries run the same handle at once. 0 tells the
// caller that none is kept.
isc_stmt_handle TFBAttachment::TakeStatement(const std::string& text) {
  std::lock_guard lock(mutex_);
  kept_used_ = std::chrono::steady_clock::now();
  const auto found = std::find_if(kept_.begin(), kept_.end(),
                                  [&](const TKeptStatement& kept) { return kept.text == text; });
  if (found == kept_.end()) return 0;
  const isc_stmt_handle statement = found->handle;
  kept_.erase(found);
  return statement;
}

// Keeps at most one statement for a text and frees a second one. A returned statement goes to the
// back, so over the limit the front one, returned longest ago, is dropped. When closed there is
// nothing to free: the detach did it.
void TFBAttachment::KeepStatement(const std::string& text, isc_stmt_handle statement) noexcept {
  std::lock_guard lock(mutex_);
  if (db_ == 0) return;
  kept_used_ = std::chrono::steady_clock::now();
  const bool known = std::any_of(kept_.begin(), kept_.end(),
                                 [&](const TKeptStatement& kept) { return kept.text == text; });
  if (known) return FreeStatementLocked(statement);
  try {
    kept_.push_back({text, statement});
  } catch (const std::bad_alloc&) {
    return FreeStatementLocked(statement);
  }
  if (kept_.size() > kKeptStatements) {
    FreeStatementLocked(kept_.front().handle);
    kept_.erase(kept_.begin());
  }
}

// The caller holds mutex_ and has made sure that db_ is not 0, because client_ is empty after a
// detach.
void TFBAttachment::FreeStatementLocked(isc_stmt_handle statement) noexcept {
  ISC_STATUS_ARRAY status{};
  client_->Api().isc_dsql_free_statement(status, &statement, DSQL_drop);
}

void TFBAttachment::FreeKeptStatementsLocked() noexcept {
  if (db_ != 0) {
    for (const TKeptStatement& kept : kept_) FreeStatementLocked(kept.handle);
  }
  kept_.clear();
}

TFBTransaction::TFBTransaction(TFBAttachment& attachment, TFBTransactionKind kind)
    : attachment_(attachment) {
  attachment_.Start(&handle_, kind);
}

TFBTransaction::TFBTransaction(TFBAttachment& attachment, std::chrono::milliseconds refresh)
    : attachment_(attachment), shared_(attachment.AcquireRead(refresh)) {}

// After a successful Commit the handle is 0 and End does nothing; otherwise this rolls back.
TFBTransaction::~TFBTransaction() {
  if (shared_ != nullptr) {
    attachment_.ReleaseRead(shared_);
    return;
  }
  try {
    attachment_.End(&handle_, false);
  } catch (const EFBError&) {
  }
}

// A shared read is just returned, as others may still use it. Clearing shared_ keeps the
// destructor from returning it twice.
void TFBTransaction::Commit() {
  if (shared_ != nullptr) {
    attachment_.ReleaseRead(shared_);
    shared_ = nullptr;
    return;
  }
  attachment_.End(&handle_, true);
}
