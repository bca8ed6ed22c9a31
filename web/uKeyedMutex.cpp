/*
 * Gives each key a lock of its own. map_mutex_ guards the map and its entries' fields; waiting on
 * an entry's condition variable releases it, so other keys go on meanwhile.
 */
#include "web/uKeyedMutex.h"

TKeyedMutex::TLock::TLock(TKeyedMutex& owner, const std::string& key) : owner_(owner) {
  std::unique_lock lock(owner_.map_mutex_);
  Enter(key);
  TEntry& entry = entry_->second;
  entry.released.wait(lock, [&] { return !entry.held; });
  entry.held = locked_ = true;
}

TKeyedMutex::TLock::TLock(TKeyedMutex& owner, const std::string& key,
                          std::chrono::milliseconds wait)
    : owner_(owner) {
  std::unique_lock lock(owner_.map_mutex_);
  Enter(key);
  TEntry& entry = entry_->second;
  locked_ = entry.released.wait_for(lock, wait, [&] { return !entry.held; });
  if (locked_) entry.held = true;
}

void TKeyedMutex::TLock::Enter(const std::string& key) {
  // Map iterators stay valid while other keys come and go.
  entry_ = owner_.entries_.try_emplace(key).first;
  // Counted before the wait, so a holder that leaves cannot erase the entry under a waiter.
  ++entry_->second.users;
}

TKeyedMutex::TLock::~TLock() {
  std::lock_guard map_lock(owner_.map_mutex_);
  TEntry& entry = entry_->second;
  // A lock that timed out gives back only its user count.
  if (locked_) {
    entry.held = false;
    entry.released.notify_one();
  }
  if (--entry.users == 0) owner_.entries_.erase(entry_);
}

std::size_t TKeyedMutex::KeysInUse() const {
  std::lock_guard map_lock(map_mutex_);
  return entries_.size();
}
