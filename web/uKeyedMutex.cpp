#include "web/uKeyedMutex.h"

TKeyedMutex::TLock::TLock(TKeyedMutex& owner, const std::string& key) : owner_(owner) {
  Enter(key);
  entry_->second.mutex.lock();
  locked_ = true;
}

TKeyedMutex::TLock::TLock(TKeyedMutex& owner, const std::string& key,
                          std::chrono::milliseconds wait)
    : owner_(owner) {
  Enter(key);
  locked_ = entry_->second.mutex.try_lock_for(wait);
}

void TKeyedMutex::TLock::Enter(const std::string& key) {
  std::lock_guard map_lock(owner_.map_mutex_);
  // Map iterators stay valid while other keys come and go.
  entry_ = owner_.entries_.try_emplace(key).first;
  ++entry_->second.users;
}

TKeyedMutex::TLock::~TLock() {
  if (locked_) entry_->second.mutex.unlock();
  std::lock_guard map_lock(owner_.map_mutex_);
  if (--entry_->second.users == 0) owner_.entries_.erase(entry_);
}

std::size_t TKeyedMutex::KeysInUse() const {
  std::lock_guard map_lock(map_mutex_);
  return entries_.size();
}

TKeyedMutex& InspectionCodeLocks() {
  static TKeyedMutex locks;
  return locks;
}
