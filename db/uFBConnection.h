// The attachments of one connection slot: one shared by every thread, or a small pool of them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/uFBAttachment.h"
#include "db/uFBClient.h"

/// Bound of the request handlers' pool: the server's admission limit, so that every admitted
/// request finds an attachment of its own.
inline constexpr int kRequestPoolBound = 32;

/// How a slot holds its attachments.
struct TFBPoolOptions {
  /// Most attachments open at once. 1 keeps one attachment that every thread shares, whose
  /// loss closes the slot; more make a pool in which a thread has an attachment of its own while
  /// it runs a statement, reads run in the attachment's reused read-only transaction, and a lost
  /// attachment is replaced by a fresh one.
  int bound = 1;
  /// Idle attachments kept however long they idle.
  int idle_kept = 2;
  /// An idle attachment beyond idle_kept is closed after this.
  std::chrono::milliseconds idle_time{60000};
  /// The reused read-only transaction of an attachment is started anew after this.
  std::chrono::milliseconds read_refresh{60000};
  /// Longest wait for a free attachment when the bound is reached.
  std::chrono::milliseconds wait_time{10000};
  /// A pool that has not met its server for this long asks it again before it answers that it
  /// is open.
  std::chrono::milliseconds check_after{1000};
};

class TFBConnection;

/// An attachment of a slot, lent to one user until the lease ends. In a pool the attachment
/// serves the leasing thread only (its own further leases share it); a slot of one attachment
/// lends it to every thread. A lease must not outlive its connection.
class TFBLease {
 public:
  TFBLease(TFBLease&& other) noexcept;
  TFBLease& operator=(TFBLease&&) = delete;
  TFBLease(const TFBLease&) = delete;
  TFBLease& operator=(const TFBLease&) = delete;
  ~TFBLease();

  TFBAttachment& Attachment() const { return *attachment_; }
  /// Whether cursors run in the attachment's reused read-only transaction (a pool's do).
  bool ReusesReads() const { return reuses_reads_; }
  std::chrono::milliseconds ReadRefresh() const { return read_refresh_; }
  /// Whether statements are kept prepared on the attachment after their run (a pool's are: its
  /// attachment serves one thread at a time, and the server runs no schema change on it).
  bool KeepsStatements() const { return reuses_reads_; }

 private:
  friend class TFBConnection;
  TFBLease(TFBConnection* owner, std::shared_ptr<TFBAttachment> attachment,
           std::uint64_t generation, const TFBPoolOptions& options);

  TFBConnection* owner_;
  std::shared_ptr<TFBAttachment> attachment_;
  std::uint64_t generation_;
  bool reuses_reads_;
  std::chrono::milliseconds read_refresh_;
};

/// The attachments of one slot. Attach opens the first one; in a pool further ones open as
/// statements need them, up to the bound, and idle ones beyond idle_kept close after idle_time.
/// All members may be called from any thread.
class TFBConnection {
 public:
  TFBConnection() = default;
  ~TFBConnection();
  TFBConnection(const TFBConnection&) = delete;
  TFBConnection& operator=(const TFBConnection&) = delete;

  /// Takes effect with the next Attach or Create.
  void SetPoolOptions(const TFBPoolOptions& options);
  TFBPoolOptions PoolOptions() const;

  /// Closes any present attachment, then attaches with `settings`; throws EFBError.
  void Attach(std::shared_ptr<TFBClient> client, const TFBAttachSettings& settings);
  /// Closes any present attachment, runs `create_statement` (CREATE DATABASE ...) and attaches
  /// to the new database with `settings`; throws EFBError.
  void Create(std::shared_ptr<TFBClient> client, const std::string& create_statement,
              const TFBAttachSettings& settings);
  /// Closes every attachment (statements of other threads on them fail from then on) and lets
  /// the client library go; never throws.
  void Detach() noexcept;

  /// Whether the slot is open. One attachment: whether it exists (a call that finds it gone
  /// closes it). A pool: whether it was attached and its server answers; a pool that has not
  /// met its server for check_after asks it first, and one whose server was gone tries a fresh
  /// attachment at most once per check_after (bounded by the connect time-out).
  bool Connected();
  /// Changes whenever the slot is attached, closed, or its server was found gone.
  std::uint64_t Generation() const;
  /// Attachments open now, idle or in use.
  int AttachmentCount() const;

  /// Text conversion between the program's UTF-8 and the connection's character set.
  std::string ToDb(const std::string& utf8) const;
  std::string FromDb(const std::string& text) const;

  /// Lends an attachment: the calling thread's own, an idle one, or a new one up to the bound
  /// (waiting at most wait_time for one to come free). Throws "Database not opened" when the
  /// slot is closed and EFBError when no attachment can be had.
  TFBLease Acquire();

 private:
  friend class TFBLease;

  // An attachment lent out: to which thread, how many leases, in which generation.
  struct TBusy {
    std::shared_ptr<TFBAttachment> attachment;
    std::thread::id owner;
    int leases = 0;
    std::uint64_t generation = 0;
  };
  struct TIdle {
    std::shared_ptr<TFBAttachment> attachment;
    std::chrono::steady_clock::time_point since;
  };
  using TAttachments = std::vector<std::shared_ptr<TFBAttachment>>;

  bool Pooled() const { return options_.bound > 1; }
  void Release(const std::shared_ptr<TFBAttachment>& attachment, std::uint64_t epoch) noexcept;
  TFBLease AcquireFromPool(std::unique_lock<std::mutex>& lock, TAttachments& doomed);
  void TakeIdleLocked(TAttachments& out);
  void NoteLostLocked(TAttachments& out);
  bool Check(std::unique_lock<std::mutex>& lock, TAttachments& doomed);
  void TrimLocked(TAttachments& out);
  void StartReaper();
  void Reap();
  void Opened(std::shared_ptr<TFBClient> client, const TFBAttachSettings& settings,
              std::shared_ptr<TFBAttachment> first);

  // Attach, Create and Detach one at a time; taken before mutex_.
  std::mutex attach_mutex_;
  // Guards the state below. Never held across a call into the client library that may wait.
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  TFBPoolOptions options_;
  TFBPoolOptions next_options_;
  bool open_ = false;
  // Changes with Attach, Create and Detach: a lease of an earlier epoch gives nothing back.
  std::uint64_t epoch_ = 0;
  std::uint64_t generation_ = 0;
  std::shared_ptr<TFBClient> client_;
  TFBAttachSettings settings_;
  // The one attachment of a slot that is no pool.
  std::shared_ptr<TFBAttachment> shared_;
  // A pool's attachments; stale entries of an earlier epoch leave with their last lease.
  std::vector<TBusy> busy_;
  std::vector<TIdle> idle_;
  int opening_ = 0;
  // Set by an attachment that found its server gone.
  std::atomic<bool> lost_{false};
  bool reachable_ = false;
  bool checking_ = false;
  std::chrono::steady_clock::time_point last_contact_;
  std::chrono::steady_clock::time_point last_try_;
  std::atomic<bool> ansi_{true};

  std::thread reaper_;
  std::condition_variable reaper_wake_;
  bool stopping_ = false;
};
