// The attachment of one connection slot and the transactions that run on it.
#pragma once

#include <atomic>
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

/// Lock time-out of every statement's transaction: a writer that meets another attachment's row
/// lock fails after this instead of waiting without limit.
inline constexpr int kLockTimeoutSeconds = 3;

/// Starts a transaction as every statement's transaction is started (read committed, record
/// versions, wait at most kLockTimeoutSeconds for a row lock) on `db` through `api`; gives the
/// client library's result. TFBTransaction starts its transactions so; a benchmark that drives
/// the client library itself starts its own so, to measure what the server runs.
ISC_STATUS StartStatementTransaction(const TFBApi& api, ISC_STATUS* status, isc_db_handle* db,
                                     isc_tr_handle* transaction);

/// The attachment of one slot. Every call into the client library runs under the slot's mutex.
/// The attachment may be closed and made anew while queries exist: every handle carries the
/// generation of the attachment it was made on and is never used with another one.
/// All members may be called from any thread.
class TFBConnection {
 public:
  TFBConnection() = default;
  ~TFBConnection();
  TFBConnection(const TFBConnection&) = delete;
  TFBConnection& operator=(const TFBConnection&) = delete;

  /// Closes any present attachment, then attaches with `settings`; throws EFBError.
  void Attach(std::shared_ptr<TFBClient> client, const TFBAttachSettings& settings);
  /// Closes any present attachment, runs `create_statement` (CREATE DATABASE ...) and attaches
  /// to the new database with `settings`; throws EFBError.
  void Create(std::shared_ptr<TFBClient> client, const std::string& create_statement,
              const TFBAttachSettings& settings);
  /// Rolls back the transactions still open on the attachment, detaches and lets the client
  /// library go; never throws.
  void Detach() noexcept;

  /// Whether an attachment exists; a call that finds it gone (network, shutdown) closes it.
  bool Connected() const;
  /// Generation of the present attachment; a closed slot has none that is live.
  std::uint64_t Generation() const;

  /// Text conversion between the program's UTF-8 and the connection's character set.
  std::string ToDb(const std::string& utf8) const;
  std::string FromDb(const std::string& text) const;

  /// Runs `call(api, db_handle, status)` under the slot's mutex, when the attachment of
  /// `generation` is still live; a non-zero result throws the call's EFBError (a lost
  /// attachment is closed first). Throws "Database not opened" when the attachment is not live.
  template <typename F>
  void Call(std::uint64_t generation, F&& call) {
    std::lock_guard lock(mutex_);
    CheckLive(generation);
    ISC_STATUS_ARRAY status{};
    if (call(client_->Api(), &db_, status) != 0) Fail(status);
  }

  /// The same as Call, but a failure only returns false (for clean-up paths).
  template <typename F>
  bool TryCall(std::uint64_t generation, F&& call) noexcept {
    std::lock_guard lock(mutex_);
    if (!LiveLocked(generation)) return false;
    ISC_STATUS_ARRAY status{};
    return call(client_->Api(), &db_, status) == 0;
  }

 private:
  friend class TFBTransaction;

  bool LiveLocked(std::uint64_t generation) const;
  void CheckLive(std::uint64_t generation) const;
  [[noreturn]] void Fail(const ISC_STATUS* status);
  void DetachLocked() noexcept;
  void AttachLocked(std::shared_ptr<TFBClient> client, const TFBAttachSettings& settings);
  void Register(isc_tr_handle handle);
  void Unregister(isc_tr_handle handle);

  mutable std::mutex mutex_;
  std::shared_ptr<TFBClient> client_;
  isc_db_handle db_ = 0;
  std::uint64_t generation_ = 0;
  std::vector<isc_tr_handle> transactions_;
  std::atomic<bool> ansi_{true};
};

/// One statement's transaction: read committed, record versions, wait with the lock time-out.
/// Rolled back when destroyed without Commit.
class TFBTransaction {
 public:
  /// Starts the transaction on the live attachment; throws EFBError.
  explicit TFBTransaction(TFBConnection& connection);
  ~TFBTransaction();
  TFBTransaction(const TFBTransaction&) = delete;
  TFBTransaction& operator=(const TFBTransaction&) = delete;

  /// Commits; throws EFBError (the transaction is then rolled back by the destructor).
  void Commit();

  TFBConnection& Connection() const { return connection_; }
  std::uint64_t Generation() const { return generation_; }
  /// The handle, for calls made through Connection().Call with this Generation().
  isc_tr_handle* Handle() { return &handle_; }

 private:
  TFBConnection& connection_;
  std::uint64_t generation_;
  isc_tr_handle handle_ = 0;
};
