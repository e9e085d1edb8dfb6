// The fault-injection Env's seek counters, read hook, disk faults and small disk, and the
// forwarding file they rest on.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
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

// A power cut leaves each file as it was made durable, or that and a prefix of the writes since
// (its last write perhaps in part); writes after the cut do nothing.
TEST_F(FaultInjectionEnvTest, APowerCutKeepsWhatWasMadeDurable) {
  std::string host;
  ASSERT_TRUE(env_.ResolveHostPath("C:\\cut.bin", &host));
  for (bool keepPrefix : {false, true}) {
    for (uint32_t seed = 0; seed < 20; ++seed) {
      SCOPED_TRACE(std::to_string(seed) + (keepPrefix ? " prefix" : " durable only"));
      env_.TrackUnsyncedWrites(true);
      std::unique_ptr<dvr::File> file = Open("cut.bin");
      file->SetLength(0);
      file->Write("durable", 7);
      file->Flush();
      file->Write("-one", 4);
      file->Write("-two", 4);
      env_.CutPowerAtWrite(1);
      file->Write("-lost", 5);
      file->Flush();
      EXPECT_TRUE(env_.powerIsOff());
      file.reset();
      std::mt19937 random(seed);
      EXPECT_EQ(env_.RestoreAfterCut(&random, keepPrefix), 1);
      EXPECT_FALSE(env_.powerIsOff());
      std::unique_ptr<dvr::File> in = env_.OpenFile("C:\\cut.bin", dvr::OpenMode{}, nullptr);
      ASSERT_TRUE(in);
      std::string bytes(64, '\0');
      bytes.resize(in->Read(bytes.data(), bytes.size()));
      if (keepPrefix) {
        EXPECT_EQ(std::string("durable-one-two").compare(0, bytes.size(), bytes), 0) << bytes;
        EXPECT_GE(bytes.size(), 7u);
      } else {
        EXPECT_EQ(bytes, "durable");
      }
    }
  }
}

// The n-th write fails, alone or with every write after it; a full disk writes half first.
TEST_F(FaultInjectionEnvTest, TheNthWriteFails) {
  std::unique_ptr<dvr::File> file = Open("w.bin");
  env_.FailWriteAt(2, ENOSPC, true);
  file->Write("ab", 2);
  EXPECT_THROW(file->Write("cdef", 4), CFileException);
  EXPECT_THROW(file->Write("gh", 2), CFileException);
  EXPECT_EQ(file->Length(), 4) << "half of the failed write";
  env_.FailWriteAt(1, EIO, false);
  EXPECT_THROW(file->Write("ij", 2), CFileException);
  file->Write("kl", 2);
  EXPECT_EQ(file->Length(), 6);
  EXPECT_EQ(env_.faultsInjected(), 3);
  EXPECT_EQ(env_.writesSeen(), 2);
}

// Writes to the files a predicate names fail with the error given, and only those.
TEST_F(FaultInjectionEnvTest, WritesToChosenFilesFail) {
  env_.FailWritesTo([](const std::string& path) { return path.find(".lst") != std::string::npos; },
                    ENOSPC);
  std::unique_ptr<dvr::File> list = Open("Box.lst");
  std::unique_ptr<dvr::File> other = Open("a.bin");
  try {
    list->Write("x", 1);
    FAIL() << "the write went through";
  } catch (const CFileException& error) {
    EXPECT_EQ(error.m_lOsError, ENOSPC);
  }
  other->Write("y", 1);
  EXPECT_EQ(list->Length(), 0);
  EXPECT_EQ(other->Length(), 1);
  env_.FailWritesTo(nullptr, 0);
  Open("Box.lst")->Write("z", 1);
  EXPECT_EQ(env_.faultsInjected(), 1);
}

// A small disk counts the blocks that writes touch: holes take none, a cut or a deletion gives
// blocks back, and a write that does not fit fails with ENOSPC and leaves the file as it was.
TEST_F(FaultInjectionEnvTest, ASmallDiskHoldsTheBlocksWrittenAndGivesBackWhatIsCut) {
  constexpr uint64_t kBlock = dvr::FaultInjectionEnv::kDiskBlock;
  env_.LimitDiskTo(4 * kBlock);
  dvr::DiskSpace space;
  ASSERT_TRUE(env_.GetDiskSpace("C:\\", &space));
  EXPECT_EQ(space.total, 4 * kBlock);
  EXPECT_EQ(space.freeToCaller, 4 * kBlock);

  std::unique_ptr<dvr::File> file = Open("a.bin", std::string(kBlock + 1, 'a'));  // two blocks
  file->SetLength(64 * kBlock);                                                   // a hole
  EXPECT_EQ(env_.diskUsed(), 2 * kBlock);
  file->Seek(10 * kBlock, 0);
  file->Write("x", 1);
  EXPECT_EQ(env_.diskUsed(), 3 * kBlock);
  file->Seek(20 * kBlock - 1, 0);
  EXPECT_THROW(file->Write("yz", 2), CFileException) << "two blocks do not fit into one";
  EXPECT_EQ(env_.faultsInjected(), 1);
  file->Seek(0, 0);
  file->Write("b", 1);  // a block it holds
  EXPECT_EQ(env_.diskUsed(), 3 * kBlock);
  ASSERT_TRUE(env_.GetDiskSpace("C:\\", &space));
  EXPECT_EQ(space.freeToCaller, kBlock);
  dvr::FindData entry;
  ASSERT_TRUE(env_.GetFileInfo("C:\\a.bin", &entry));
  EXPECT_EQ(entry.allocated, 3 * kBlock);
  std::vector<dvr::FindData> listed;
  ASSERT_TRUE(env_.FindFiles("C:\\*.bin", &listed));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].allocated, 3 * kBlock);

  file->SetLength(kBlock);
  EXPECT_EQ(env_.diskUsed(), kBlock) << "a cut gives back the blocks beyond the end";
  std::unique_ptr<dvr::File> other = Open("b.bin", std::string(3 * kBlock, 'b'));
  EXPECT_EQ(env_.diskUsed(), 4 * kBlock);
  other.reset();
  file.reset();
  EXPECT_TRUE(env_.RenameFile("C:\\b.bin", "C:\\a.bin"));
  EXPECT_EQ(env_.diskUsed(), 3 * kBlock) << "the file renamed over keeps its blocks";
  dvr::OpenMode emptied;
  emptied.write = emptied.truncate = true;
  EXPECT_TRUE(env_.OpenFile("C:\\a.bin", emptied, nullptr));
  EXPECT_EQ(env_.diskUsed(), 0u) << "an emptied file holds nothing";
  Open("c.bin", "c");
  EXPECT_TRUE(env_.DeleteFile("C:\\c.bin"));
  EXPECT_EQ(env_.diskUsed(), 0u);
}

// A drive limited on its own is a file system of its own: its own room and volume serial.
TEST_F(FaultInjectionEnvTest, ALimitedDriveIsAFileSystemOfItsOwn) {
  constexpr uint64_t kBlock = dvr::FaultInjectionEnv::kDiskBlock;
  dir_.Sub("d");
  env_.LimitDiskTo(8 * kBlock);
  env_.LimitDriveTo('C', 2 * kBlock);
  std::unique_ptr<dvr::File> file = Open("a.bin", std::string(2 * kBlock, 'a'));
  EXPECT_THROW(file->Write("b", 1), CFileException) << "drive C: holds two blocks";
  dvr::OpenMode mode;
  mode.write = mode.create = true;
  std::unique_ptr<dvr::File> outside = env_.OpenFile(dir_.path() + "/d/b.bin", mode, nullptr);
  ASSERT_TRUE(outside);
  const std::string bytes(4 * kBlock, 'b');
  outside->Write(bytes.data(), bytes.size());  // on the other disk
  dvr::DiskSpace c, other;
  ASSERT_TRUE(env_.GetDiskSpace("C:\\", &c));
  ASSERT_TRUE(env_.GetDiskSpace(dir_.path() + "/d", &other));
  EXPECT_EQ(c.total, 2 * kBlock);
  EXPECT_EQ(c.freeToCaller, 0u);
  EXPECT_EQ(other.total, 8 * kBlock);
  EXPECT_EQ(other.freeToCaller, 4 * kBlock);
  uint32_t serialC = 0, serialOther = 0;
  ASSERT_TRUE(env_.GetVolumeSerial("C:\\", &serialC));
  ASSERT_TRUE(env_.GetVolumeSerial(dir_.path() + "/d", &serialOther));
  EXPECT_NE(serialC, serialOther);
  EXPECT_EQ(env_.diskUsed(), 6 * kBlock);
}

}  // namespace
