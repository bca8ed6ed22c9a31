// Mutual exclusion per key among the threads of this process: per inspection code for the starts,
// per table for the "look up, else insert" steps of the start records.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

/// A set of mutexes named by text keys, made on first use and dropped when no thread holds or
/// waits for them, so that keys taken from requests (inspection codes) do not pile up.
class TKeyedMutex {
  // Guarded by map_mutex_. A flag and a condition rather than a timed mutex: the thread
  // sanitizer cannot follow the timed lock of the C library and reports every unlock after it.
  struct TEntry {
    bool held = false;
    int users = 0;  // holders and waiters
    std::condition_variable released;
  };

 public:
  /// Holds the mutex of one key from construction until destruction. The owner must outlive it.
  class TLock {
   public:
    TLock(TKeyedMutex& owner, const std::string& key);
    /// Waits at most `wait`; Locked() tells whether the mutex was had.
    TLock(TKeyedMutex& owner, const std::string& key, std::chrono::milliseconds wait);
    ~TLock();
    bool Locked() const { return locked_; }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

   private:
    TKeyedMutex& owner_;
    std::map<std::string, TEntry>::iterator entry_;
    bool locked_ = false;

    /// Registers as a user of the key's entry. Called with map_mutex_ held.
    void Enter(const std::string& key);
  };

  TKeyedMutex() = default;
  TKeyedMutex(const TKeyedMutex&) = delete;
  TKeyedMutex& operator=(const TKeyedMutex&) = delete;

  /// How many keys are held or awaited now.
  std::size_t KeysInUse() const;

 private:
  mutable std::mutex map_mutex_;
  std::map<std::string, TEntry> entries_;
};
