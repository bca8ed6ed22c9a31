/*
 * Keeps the database attachments of one slot: either one that all threads share, or a pool that
 * lends a thread its own until its last lease ends. Acquire hands out a TFBLease whose destructor
 * calls Release, and in a pool the attachment moves between idle_ and busy_ on the way.
 * Connecting, pinging and closing run with mutex_ released, so epoch_ is compared after relocking
 * to see whether the slot was closed or reopened meanwhile. A reaper thread trims idle attachments
 * and calls EndIdle on the rest.
 */
#include "db/uFBConnection.h"

#include <algorithm>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Attachments taken out of the pool under its lock and closed after the lock is gone: closing
// one may wait for a call of another thread.
class TDoomed {
 public:
  TDoomed() = default;
  TDoomed(const TDoomed&) = delete;
  TDoomed& operator=(const TDoomed&) = delete;
  ~TDoomed() {
    // Detach is called outright because leases of other threads may still own the attachment, and
    // then dropping this reference would not close it.
    for (const auto& attachment : list) attachment->Detach();
  }
  std::vector<std::shared_ptr<TFBAttachment>> list;
};

}  // namespace

// The generation passed in is the connection's epoch_, not its generation_; Release compares it
// with epoch_. A null owner marks a lease that gives nothing back.
TFBLease::TFBLease(TFBConnection* owner, std::shared_ptr<TFBAttachment> attachment,
                   std::uint64_t generation, const TFBPoolOptions& options)
    : owner_(owner),
      attachment_(std::move(attachment)),
      generation_(generation),
      reuses_reads_(options.bound > 1),
      read_refresh_(options.read_refresh) {}

TFBLease::TFBLease(TFBLease&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      attachment_(std::move(other.attachment_)),
      generation_(other.generation_),
      reuses_reads_(other.reuses_reads_),
      read_refresh_(other.read_refresh_) {}

TFBLease::~TFBLease() {
  if (owner_ != nullptr && attachment_) owner_->Release(attachment_, generation_);
}

TFBConnection::~TFBConnection() {
  {
    std::lock_guard lock(mutex_);
    // Set under mutex_ so that the reaper cannot miss it between its test and its wait. The thread
    // is joined before Detach, while the members it uses still exist.
    stopping_ = true;
  }
  reaper_wake_.notify_all();
  if (reaper_.joinable()) reaper_.join();
  Detach();
}

void TFBConnection::SetPoolOptions(const TFBPoolOptions& options) {
  std::lock_guard lock(mutex_);
  next_options_ = options;
}

TFBPoolOptions TFBConnection::PoolOptions() const {
  std::lock_guard lock(mutex_);
  return next_options_;
}

void TFBConnection::Attach(std::shared_ptr<TFBClient> client, const TFBAttachSettings& settings) {
  std::lock_guard attach_lock(attach_mutex_);
  // The old attachments go first; if the new one then fails to open, the slot stays closed. The
  // connect itself runs without mutex_, only attach_mutex_ is held.
  Detach();
  Opened(client, settings, std::make_shared<TFBAttachment>(client, settings, &lost_));
}

void TFBConnection::Create(std::shared_ptr<TFBClient> client, const std::string& create_statement,
                           const TFBAttachSettings& settings) {
  std::lock_guard attach_lock(attach_mutex_);
  Detach();
  Opened(client, settings,
         std::make_shared<TFBAttachment>(client, create_statement, settings, &lost_));
}

void TFBConnection::Opened(std::shared_ptr<TFBClient> client, const TFBAttachSettings& settings,
                           std::shared_ptr<TFBAttachment> first) {
  std::lock_guard lock(mutex_);
  // Options change only here, so Pooled() gives one answer from one opening to the next.
  options_ = next_options_;
  open_ = true;
  ++epoch_;
  ++generation_;
  client_ = std::move(client);
  settings_ = settings;
  ansi_ = FBAnsiCodePage(settings.code_page);
  lost_ = false;
  reachable_ = true;
  last_contact_ = Clock::now();
  if (Pooled()) {
    idle_.push_back({std::move(first), last_contact_});
    StartReaper();
  } else {
    shared_ = std::move(first);
  }
}

void TFBConnection::Detach() noexcept {
  TDoomed doomed;
  {
    std::lock_guard lock(mutex_);
    // Closing a closed slot leaves generation_ alone. Attaching over an open slot raises it twice,
    // once here and once in Opened: 4 becomes 6.
    if (open_) ++generation_;
    open_ = false;
    ++epoch_;
    client_.reset();
    if (shared_) doomed.list.push_back(std::move(shared_));
    shared_.reset();
    TakeIdleLocked(doomed.list);
    // Statements of other threads on these fail from now on; their leases give nothing back.
    for (const TBusy& busy : busy_) doomed.list.push_back(busy.attachment);
  }
  // Wakes every thread waiting in AcquireFromPool; each finds open_ false and throws instead of
  // waiting out its time.
  freed_.notify_all();
}

bool TFBConnection::Connected() {
  TDoomed doomed;
  std::unique_lock lock(mutex_);
  if (!Pooled()) {
    // The copy keeps the attachment alive after the unlock, even if another thread's Detach drops
    // shared_.
    const std::shared_ptr<TFBAttachment> shared = shared_;
    lock.unlock();
    return shared && shared->Live();
  }
  if (!open_) return false;
  return Check(lock, doomed.list);
}

bool TFBConnection::Check(std::unique_lock<std::mutex>& lock, TAttachments& doomed) {
  NoteLostLocked(doomed);
  const auto now = Clock::now();
  // With check_after at 1000 ms, a contact 600 ms ago is answered true without asking; one 1500 ms
  // ago leads to a ping. While unreachable, the same span since last_try_ spaces out the attempts.
  if (reachable_ && now - last_contact_ < options_.check_after) return true;
  // Another thread is asking the server already; this one takes the last known answer rather than
  // wait.
  if (checking_) return reachable_;
  if (!reachable_ && now - last_try_ < options_.check_after) return false;
  checking_ = true;
  last_try_ = now;
  std::shared_ptr<TFBAttachment> probe;
  if (!idle_.empty()) {
    // Taken out of idle_ so that no thread can lease it while it is pinged without the lock.
    probe = std::move(idle_.back().attachment);
    idle_.pop_back();
  }
  const std::shared_ptr<TFBClient> client = client_;
  const TFBAttachSettings settings = settings_;
  const std::uint64_t epoch = epoch_;
  lock.unlock();

  bool answered = probe && probe->Ping();
  if (!answered) {
    // The idle attachments went with the server; a fresh one tells whether it is back.
    TDoomed stale;
    {
      std::lock_guard relock(mutex_);
      TakeIdleLocked(stale.list);
    }
    try {
      probe = std::make_shared<TFBAttachment>(client, settings, &lost_);
      answered = true;
    } catch (const EFBError&) {
      probe.reset();
    }
  }

  lock.lock();
  checking_ = false;
  // The slot was closed or reopened during the check, so the probe belongs to an earlier epoch and
  // must not enter the present pool.
  if (!open_ || epoch != epoch_) {
    if (probe) doomed.push_back(std::move(probe));
    return false;
  }
  if (answered) {
    idle_.push_back({std::move(probe), Clock::now()});
    last_contact_ = Clock::now();
  } else if (reachable_) {
    // Counted only on the change from reachable to gone; repeated failed checks leave generation_
    // as it is.
    ++generation_;
  }
  reachable_ = answered;
  return answered;
}

std::uint64_t TFBConnection::Generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

int TFBConnection::AttachmentCount() const {
  std::lock_guard lock(mutex_);
  if (!Pooled()) return shared_ && shared_->Live() ? 1 : 0;
  // Attachments of an earlier epoch stay in busy_ until their last lease ends and are not counted.
  const auto current = std::count_if(busy_.begin(), busy_.end(),
                                     [&](const TBusy& busy) { return busy.generation == epoch_; });
  return static_cast<int>(idle_.size() + static_cast<std::size_t>(current));
}

std::string TFBConnection::ToDb(const std::string& utf8) const { return FBToDb(utf8, ansi_); }

std::string TFBConnection::FromDb(const std::string& text) const { return FBFromDb(text, ansi_); }

TFBLease TFBConnection::Acquire() {
  // Declared before the lock and so destroyed after it: what is collected here is closed with
  // mutex_ released, also when an exception leaves the method.
  TDoomed doomed;
  std::unique_lock lock(mutex_);
  if (!Pooled()) {
    if (!open_ || !shared_) throw EFBError("Database not opened");
    return TFBLease(nullptr, shared_, epoch_, options_);
  }
  return AcquireFromPool(lock, doomed.list);
}

TFBLease TFBConnection::AcquireFromPool(std::unique_lock<std::mutex>& lock, TAttachments& doomed) {
  // Fixed once, so that waking up without finding an attachment does not lengthen the wait.
  const auto deadline = Clock::now() + options_.wait_time;
  const std::thread::id me = std::this_thread::get_id();
  for (;;) {
    if (!open_ || !Pooled()) throw EFBError("Database not opened");
    NoteLostLocked(doomed);
    // A thread's statements share its attachment: a thread never waits for a second one.
    for (TBusy& busy : busy_) {
      if (busy.owner == me && busy.generation == epoch_ && busy.attachment->Live()) {
        ++busy.leases;
        return TFBLease(this, busy.attachment, epoch_, options_);
      }
    }
    while (!idle_.empty()) {
      // The one released last is taken first, which lets the front of idle_ grow old enough for
      // TrimLocked.
      std::shared_ptr<TFBAttachment> attachment = std::move(idle_.back().attachment);
      idle_.pop_back();
      if (!attachment->Live()) {
        doomed.push_back(std::move(attachment));
        continue;
      }
      busy_.push_back({attachment, me, 1, epoch_});
      return TFBLease(this, std::move(attachment), epoch_, options_);
    }
    const auto in_use = std::count_if(busy_.begin(), busy_.end(),
                                      [&](const TBusy& busy) { return busy.generation == epoch_; });
    // opening_ reserves a place while the lock is off. With a bound of 4, 3 in use and 1 opening,
    // a further thread has to wait.
    if (in_use + opening_ < options_.bound) {
      ++opening_;
      const std::shared_ptr<TFBClient> client = client_;
      const TFBAttachSettings settings = settings_;
      const std::uint64_t epoch = epoch_;
      lock.unlock();
      std::shared_ptr<TFBAttachment> attachment;
      try {
        attachment = std::make_shared<TFBAttachment>(client, settings, &lost_);
      } catch (const EFBError&) {
        lock.lock();
        --opening_;
        // The reserved place is free again, so one waiting thread may try in turn.
        freed_.notify_one();
        throw;
      }
      lock.lock();
      --opening_;
      if (!open_ || epoch != epoch_) {
        doomed.push_back(std::move(attachment));
        freed_.notify_one();
        throw EFBError("Database not opened");
      }
      reachable_ = true;
      last_contact_ = Clock::now();
      busy_.push_back({attachment, me, 1, epoch_});
      return TFBLease(this, std::move(attachment), epoch_, options_);
    }
    if (freed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      throw EFBError("no attachment to the database came free within " +
                     std::to_string(options_.wait_time.count()) + " ms");
    }
  }
}

void TFBConnection::Release(const std::shared_ptr<TFBAttachment>& attachment,
                            std::uint64_t epoch) noexcept {
  TDoomed doomed;
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(busy_.begin(), busy_.end(),
                                  [&](const TBusy& busy) { return busy.attachment == attachment; });
  // A thread's nested leases share one entry: with 2 leases the first release only lowers the
  // count, the second gives the attachment back.
  if (found == busy_.end() || --found->leases > 0) return;
  busy_.erase(found);
  if (open_ && epoch == epoch_ && attachment->Live()) {
    idle_.push_back({attachment, Clock::now()});
    reachable_ = true;
    last_contact_ = Clock::now();
  } else {
    doomed.list.push_back(attachment);
  }
  TrimLocked(doomed.list);
  freed_.notify_one();
}

void TFBConnection::TakeIdleLocked(TAttachments& out) {
  for (TIdle& idle : idle_) out.push_back(std::move(idle.attachment));
  idle_.clear();
}

void TFBConnection::NoteLostLocked(TAttachments& out) {
  // exchange reads and clears the flag in one step, so a loss is handled once. Leased attachments
  // stay with their holders; Release sorts out the dead ones.
  if (!lost_.exchange(false)) return;
  // One attachment found the server gone: the idle ones are as dead, and the next check asks
  // the server at once.
  TakeIdleLocked(out);
  reachable_ = false;
  last_try_ = {};
  ++generation_;
}

void TFBConnection::TrimLocked(TAttachments& out) {
  const auto now = Clock::now();
  // idle_ is in order of release: the front has idled longest.
  while (idle_.size() > static_cast<std::size_t>(std::max(0, options_.idle_kept)) &&
         now - idle_.front().since >= options_.idle_time) {
    out.push_back(std::move(idle_.front().attachment));
    idle_.erase(idle_.begin());
  }
}

void TFBConnection::StartReaper() {
  // One thread serves all later openings too; it ends only in the destructor.
  if (!reaper_.joinable()) reaper_ = std::thread(&TFBConnection::Reap, this);
}

void TFBConnection::Reap() {
  try {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      // A quarter of the shorter time, within limits: 60000 ms gives 15000, cut to 5000; 200 ms
      // gives 50. The lower limit keeps a zero setting from spinning.
      const auto period = std::clamp<std::chrono::milliseconds>(
          std::min(options_.idle_time, options_.read_refresh) / 4, 10ms, 5000ms);
      reaper_wake_.wait_for(lock, period);
      if (stopping_) break;
      TDoomed doomed;
      TrimLocked(doomed.list);
      TAttachments idle;
      // Copies, since the entries stay in idle_ and may be leased while EndIdle runs without
      // mutex_.
      for (const TIdle& entry : idle_) idle.push_back(entry.attachment);
      const auto refresh = options_.read_refresh;
      lock.unlock();
      for (const auto& attachment : idle) attachment->EndIdle(refresh);
      // Both lists are emptied before relocking, because doomed is destroyed at the end of the
      // round, when the lock is held again.
      idle.clear();
      doomed.list.clear();
      lock.lock();
    }
  } catch (...) {
    // A worker thread lets nothing escape; the pool then only trims when leases end.
  }
}
