// The platform's critical section: a lock that the thread holding it may take again.
#pragma once

#include <mutex>

// Re-entrant: each Lock (or lock) of the owning thread needs its own Unlock. Also meets the
// Lockable requirements, so std::lock_guard and std::unique_lock can hold it.
class CCriticalSection {
 public:
  CCriticalSection() = default;
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};
