// The fault-injection Env's seek counters and read hook, and the forwarding file they rest on.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/DriveMap.h"
#include "platform/Env.h"
#include "platform/FaultInjectionEnv.h"
#include "support/TempDir.h"

namespace {

using dvrtest::TempDir;

class FaultInjectionEnvTest : public ::testing::Test {
 protected:
  // A file of `bytes` opened read-write through the fault-injection Env.
  std::unique_ptr<dvr::File> Open(const std::string& name, const std::string& bytes = "") {
    dvr::OpenMode mode;
    mode.write = mode.create = true;
    int error = 0;
    std::unique_ptr<dvr::File> file = env_.OpenFile("C:\\" + name, mode, &error);
    EXPECT_TRUE(file) << error;
    if (file && !bytes.empty()) file->Write(bytes.data(), bytes.size());
    return file;
  }

  // The host with one drive C: in the test's folder.
  std::unique_ptr<dvr::Env> NewHost() {
    dvr::DriveMap map;
    map.Set('C', dir_.Sub("c"));
    return dvr::NewPosixEnv(map);
  }

  TempDir dir_;
  std::unique_ptr<dvr::Env> posix_ = NewHost();
  dvr::FaultInjectionEnv env_{posix_.get()};
};

// A file that answers its own length and forwards everything else.
class FixedLengthFile : public dvr::FileWrapper {
 public:
  using FileWrapper::FileWrapper;
  int64_t Length() override { return 99; }
};

TEST_F(FaultInjectionEnvTest, AWrapperForwardsWhatItDoesNotOverride) {
  std::unique_ptr<dvr::File> inner = Open("w.bin");
  dvr::File* target = inner.get();
  FixedLengthFile file(std::move(inner));
  EXPECT_EQ(file.target(), target);
  file.Write("abcdef", 6);
  file.SetLength(8);
  EXPECT_EQ(file.Length(), 99);
  EXPECT_EQ(target->Length(), 8);
  EXPECT_EQ(file.Seek(1, 0), 1);
  EXPECT_EQ(file.Tell(), 1);
  char buffer[3] = {};
  EXPECT_EQ(file.Read(buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "bcd");
  file.Flush();
  EXPECT_EQ(file.path(), "C:\\w.bin");
  EXPECT_EQ(env_.counters().flushes.load(), 1);
}

TEST_F(FaultInjectionEnvTest, SeeksAreCountedByOrigin) {
  std::unique_ptr<dvr::File> file = Open("s.bin", "0123456789");
  env_.ResetCounters();
  file->Seek(2, 0);
  file->Seek(3, 1);
  file->Seek(-1, 1);
  file->Seek(-2, 2);
  file->Seek(0, 1);
  EXPECT_EQ(env_.counters().seeks.load(), 5);
  EXPECT_EQ(env_.counters().absoluteSeeks.load(), 2);
  EXPECT_EQ(env_.counters().relativeSeeks.load(), 3);
  env_.ResetCounters();
  EXPECT_EQ(env_.counters().seeks.load(), 0);
  EXPECT_EQ(env_.counters().absoluteSeeks.load(), 0);
  EXPECT_EQ(env_.counters().relativeSeeks.load(), 0);
}

TEST_F(FaultInjectionEnvTest, TheReadHookRunsBeforeEveryReadWithThePath) {
  std::unique_ptr<dvr::File> a = Open("a.bin", "aaaa");
  std::unique_ptr<dvr::File> b = Open("b.bin", "bbbb");
  a->Seek(0, 0);
  b->Seek(0, 0);
  std::vector<std::string> seen;
  env_.OnRead([&](const std::string& path) {
    // Before the read: the counter has not moved yet.
    seen.push_back(path + " " + std::to_string(env_.counters().reads.load()));
  });
  env_.ResetCounters();
  char buffer[2];
  a->Read(buffer, 2);
  b->Read(buffer, 2);
  a->Read(buffer, 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"C:\\a.bin 0", "C:\\b.bin 1", "C:\\a.bin 2"}));

  // A read that fails still calls the hook; an empty hook calls nothing.
  env_.FailReads(true);
  EXPECT_ANY_THROW(b->Read(buffer, 1));
  EXPECT_EQ(seen.size(), 4u);
  env_.FailReads(false);
  env_.OnRead(nullptr);
  b->Read(buffer, 1);
  EXPECT_EQ(seen.size(), 4u);
}

// The hook runs under no lock of the Env: while it holds one reader, another thread opens and
// reads through the same Env.
TEST_F(FaultInjectionEnvTest, AReadHookMayBlock) {
  Open("held.bin", "held");
  Open("free.bin", "free");
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool released = false;
  env_.OnRead([&](const std::string& path) {
    if (path != "C:\\held.bin") return;
    std::unique_lock<std::mutex> lock(mutex);
    holding = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });

  std::thread held([&] {
    dvr::OpenMode mode;
    std::unique_ptr<dvr::File> file = env_.OpenFile("C:\\held.bin", mode, nullptr);
    ASSERT_TRUE(file);
    char buffer[4];
    EXPECT_EQ(file->Read(buffer, 4), 4u);
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return holding; });
  }
  dvr::OpenMode mode;
  std::unique_ptr<dvr::File> file = env_.OpenFile("C:\\free.bin", mode, nullptr);
  EXPECT_TRUE(file);
  if (file) {
    char buffer[4];
    EXPECT_EQ(file->Read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "free");
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  held.join();
  EXPECT_EQ(env_.counters().reads.load(), 2);
}

}  // namespace
