// One attachment to a Firebird database: the calls into the client library under its mutex, the
// transactions open on it, and the reused read-only transaction of its cursors.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/uFBClient.h"

/// What an attachment is made with. `target` is the attach string as the client library takes
/// it ("host/port:path" or a local path); the password travels only in the parameter block.
struct TFBAttachSettings {
  std::string target;
  std::string user_name;
  std::string password;
  std::string code_page;
  int connect_timeout_seconds = 5;
};

/// Lock time-out of every writing transaction: a writer that meets another attachment's row
/// lock fails after this instead of waiting without limit.
inline constexpr int kLockTimeoutSeconds = 3;

/// The transactions this module runs.
enum class TFBTransactionKind {
  /// Read committed, newest committed version, read-write, waits for a row lock at most
  /// kLockTimeoutSeconds.
  kWrite,
  /// Read committed, newest committed version, read-only, never waits. Firebird treats such a
  /// transaction as pre-committed: kept open, it holds back no garbage collection.
  kRead,
};

/// Whether texts of a character set are converted from and to the program's UTF-8 (the
/// single-byte code pages are).
bool FBAnsiCodePage(const std::string& code_page);
/// Text conversion between the program's UTF-8 and a character set; `ansi` as FBAnsiCodePage.
std::string FBToDb(const std::string& utf8, bool ansi);
std::string FBFromDb(const std::string& text, bool ansi);

/// Starts a transaction of `kind` on `db` with the client library's own call; gives its result
/// (the error is left in `status`). For callers of the raw C API that must run exactly the
/// transactions this module runs.
ISC_STATUS FBStartTransaction(const TFBApi& api, ISC_STATUS* status, isc_tr_handle* handle,
                              isc_db_handle* db, TFBTransactionKind kind);

/// One attachment. It is made by its constructor and never made again: once closed (Detach, or
/// a call that found it gone) every call fails with "Database not opened". Every call into the
/// client library runs under its mutex, never across a cursor's life. All members may be called
/// from any thread.
class TFBAttachment {
 public:
  /// Attaches with `settings`; throws EFBError. `lost`, when given, is set when a call finds the
  /// attachment gone; it must outlive the attachment.
  TFBAttachment(std::shared_ptr<TFBClient> client, const TFBAttachSettings& settings,
                std::atomic<bool>* lost = nullptr);
  /// Runs `create_statement` (CREATE DATABASE ...), then attaches to the new database with
  /// `settings`; throws EFBError.
  TFBAttachment(std::shared_ptr<TFBClient> client, const std::string& create_statement,
                const TFBAttachSettings& settings, std::atomic<bool>* lost = nullptr);
  ~TFBAttachment();
  TFBAttachment(const TFBAttachment&) = delete;
  TFBAttachment& operator=(const TFBAttachment&) = delete;

  /// Rolls back the transactions still open, detaches and lets the client library go; never
  /// throws.
  void Detach() noexcept;
  /// Whether the attachment is still open (as far as its last call knows).
  bool Live() const;
  /// Asks the server whether the attachment still exists; a gone one is closed. Never throws.
  bool Ping() noexcept;

  /// Ends the reused read-only transaction when it is older than `refresh` and unused, and frees
  /// the kept statements when none was taken or kept for `refresh`, so that an idle attachment
  /// holds neither for long. Never throws.
  void EndIdle(std::chrono::milliseconds refresh) noexcept;

  /// The prepared statement of exactly this text that KeepStatement kept, handed to the caller
  /// and no longer kept; 0 when none is kept.
  isc_stmt_handle TakeStatement(const std::string& text);
  /// Keeps a prepared statement whose cursor is closed for the next TakeStatement of the same
  /// text, since preparing costs far more than a run. Frees it instead when one of that text is
  /// kept already; beyond kKeptStatements the one kept longest is freed. Never throws.
  void KeepStatement(const std::string& text, isc_stmt_handle statement) noexcept;

  /// Runs `call(api, db_handle, status)` under the mutex while the attachment is open; a
  /// non-zero result throws the call's EFBError (a lost attachment is closed first). Throws
  /// "Database not opened" when the attachment is closed.
  template <typename F>
  void Call(F&& call) {
    std::lock_guard lock(mutex_);
    CheckLive();
    ISC_STATUS_ARRAY status{};
    if (call(client_->Api(), &db_, status) != 0) Fail(status);
  }

  /// The same as Call, but a failure only returns false (for clean-up paths).
  template <typename F>
  bool TryCall(F&& call) noexcept {
    std::lock_guard lock(mutex_);
    if (db_ == 0) return false;
    ISC_STATUS_ARRAY status{};
    return call(client_->Api(), &db_, status) == 0;
  }

 private:
  friend class TFBTransaction;

  // The reused read-only transaction. A retired one (too old) takes no new users and is ended
  // by its last one.
  struct TSharedRead {
    isc_tr_handle handle = 0;
    int users = 0;
    std::chrono::steady_clock::time_point started;
    bool retired = false;
  };

  void Open(std::shared_ptr<TFBClient> client, const TFBAttachSettings& settings);
  void CheckLive() const;
  [[noreturn]] void Fail(const ISC_STATUS* status);
  void DetachLocked() noexcept;
  void Start(isc_tr_handle* handle, TFBTransactionKind kind);
  void End(isc_tr_handle* handle, bool commit);
  isc_tr_handle* AcquireRead(std::chrono::milliseconds refresh);
  void ReleaseRead(isc_tr_handle* handle) noexcept;
  void EndRetiredReadsLocked() noexcept;

  struct TKeptStatement {
    std::string text;
    isc_stmt_handle handle = 0;
  };
  static constexpr std::size_t kKeptStatements = 64;

  void FreeStatementLocked(isc_stmt_handle statement) noexcept;
  // A prepared statement holds its tables in use, which another program's schema change meets.
  void FreeKeptStatementsLocked() noexcept;

  mutable std::mutex mutex_;
  std::shared_ptr<TFBClient> client_;
  isc_db_handle db_ = 0;
  std::atomic<bool>* lost_ = nullptr;
  // Every open transaction, for the rollback of Detach.
  std::vector<isc_tr_handle*> transactions_;
  // The reused read-only transactions; only the last one takes new users.
  std::vector<std::unique_ptr<TSharedRead>> reads_;
  // Prepared statements for reuse, the one kept longest first.
  std::vector<TKeptStatement> kept_;
  std::chrono::steady_clock::time_point kept_used_;
};

/// One run's transaction on an attachment: one of its own, or a use of the attachment's reused
/// read-only transaction. An own one is rolled back when destroyed without Commit. It must not
/// outlive its attachment; one thread uses it at a time.
class TFBTransaction {
 public:
  /// Starts a transaction of `kind`; throws EFBError.
  TFBTransaction(TFBAttachment& attachment, TFBTransactionKind kind);
  /// Takes a use of the reused read-only transaction, which is started anew when it is older
  /// than `refresh`; throws EFBError.
  TFBTransaction(TFBAttachment& attachment, std::chrono::milliseconds refresh);
  ~TFBTransaction();
  TFBTransaction(const TFBTransaction&) = delete;
  TFBTransaction& operator=(const TFBTransaction&) = delete;

  /// Commits an own transaction (throws EFBError; it is then rolled back by the destructor) or
  /// ends the use of the reused one.
  void Commit();

  TFBAttachment& Attachment() const { return attachment_; }
  /// The handle, for calls made through Attachment().Call while this transaction lives.
  isc_tr_handle* Handle() { return shared_ != nullptr ? shared_ : &handle_; }

 private:
  TFBAttachment& attachment_;
  isc_tr_handle handle_ = 0;
  isc_tr_handle* shared_ = nullptr;
};
