#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/CriticalSection.h"

namespace {

// Whether another thread can take the lock right now.
bool OtherThreadCanLock(CCriticalSection& section) {
  bool taken = false;
  std::thread other([&] {
    taken = section.try_lock();
    if (taken) section.unlock();
  });
  other.join();
  return taken;
}

TEST(CriticalSectionTest, OwnerMayReenterAndHoldsUntilLastUnlock) {
  CCriticalSection section;
  section.Lock();
  {
    std::lock_guard<CCriticalSection> again(section);  // re-entry from the owner
    EXPECT_TRUE(section.try_lock());
    section.unlock();
    EXPECT_FALSE(OtherThreadCanLock(section));
  }
  // Still held once: the inner releases must not have freed it.
  EXPECT_FALSE(OtherThreadCanLock(section));
  section.Unlock();

  std::thread other([&] {
    std::unique_lock<CCriticalSection> lock(section);
    EXPECT_TRUE(lock.owns_lock());
  });
  other.join();
}

}  // namespace
