#include "web/uKeyedMutex.h"

TKeyedMutex::TLock::TLock(TKeyedMutex& owner, const std::string& key) : owner_(owner) {
  {
    std::lock_guard map_lock(owner_.map_mutex_);
    // Map iterators stay valid while other keys come and go.
    entry_ = owner_.entries_.try_emplace(key).first;
    ++entry_->second.users;
  }
  entry_->second.mutex.lock();
}

TKeyedMutex::TLock::~TLock() {
  entry_->second.mutex.unlock();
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
