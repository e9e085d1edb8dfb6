/*
 * Tests a settings store kept in a SQLite file, where a value is addressed by a root, a path of
 * key levels and a name. The first tests cover addressing and text limits through one connection;
 * the later ones open the same file from several connections, threads and processes, read-only, or
 * under paths and permissions that stand in the way. Failures come back as results: Read gives ""
 * and Write and KeyExists give false, so IsOpen and LastError are what tell a broken store from a
 * missing value.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/SettingsStore.h"
#include "support/TempDir.h"

namespace {

using dvr::SettingsStore;

constexpr const char* kKey = "software\\tarn\\settings";

class SettingsStoreTest : public ::testing::Test {
 protected:
  // Stores opened on this path within one test share one database; the fixture, and so the folder,
  // is new for each test.
  std::string DbPath() const { return dir_.path() + "/settings.db"; }

  dvrtest::TempDir dir_;
};

TEST_F(SettingsStoreTest, MissingKeyOrValueReadsEmpty) {
  SettingsStore store(DbPath());
  ASSERT_TRUE(store.IsOpen());
  EXPECT_EQ(store.Read(HKEY_LOCAL_MACHINE, kKey, "MinBoxID"), "");
  // The Read above must not have created the key it looked for.
  EXPECT_FALSE(store.KeyExists(HKEY_LOCAL_MACHINE, kKey));

  ASSERT_TRUE(store.Write(HKEY_LOCAL_MACHINE, kKey, "MinBoxID", "12"));
  EXPECT_EQ(store.Read(HKEY_LOCAL_MACHINE, kKey, "MinBoxID"), "12");
  EXPECT_EQ(store.Read(HKEY_LOCAL_MACHINE, kKey, "CurrentWriteBox"), "");
  // The parent key exists by now, as a level of kKey, but a value belongs to its own key only.
  EXPECT_EQ(store.Read(HKEY_LOCAL_MACHINE, "software\\tarn", "MinBoxID"), "");
  // The root is part of the address.
  EXPECT_EQ(store.Read(HKEY_LOCAL_MACHINE + 1, kKey, "MinBoxID"), "");
  EXPECT_FALSE(store.KeyExists(HKEY_LOCAL_MACHINE + 1, kKey));
}

// The longest text that reads back has 254 bytes. A longer one is still stored, and Write reports
// success, but Read gives "" rather than a shortened text.
TEST_F(SettingsStoreTest, OnlyTextsThatFitTheReadBufferAreReturned) {
  struct Case {
    size_t length;
    bool readsBack;
  };
  const Case cases[] = {{0, true},    {1, true},    {253, true}, {254, true},
                        {255, false}, {256, false}, {300, false}};
  SettingsStore store(DbPath());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'x');
    // A different last byte makes a text that lost its end or was shifted compare unequal.
    if (c.length > 0) text.back() = 'y';
    ASSERT_TRUE(store.Write(HKEY_LOCAL_MACHINE, kKey, "value", text));
    EXPECT_EQ(store.Read(HKEY_LOCAL_MACHINE, kKey, "value"), c.readsBack ? text : "");
  }
}

TEST_F(SettingsStoreTest, TextEndsAtItsFirstZeroByte) {
  SettingsStore store(DbPath());
  // The length is given because the literal alone would end at the zero: 3 + 1 + 3 = 7 bytes.
  ASSERT_TRUE(store.Write(HKEY_LOCAL_MACHINE, kKey, "value", std::string("abc\0def", 7)));
  EXPECT_EQ(store.Read(HKEY_LOCAL_MACHINE, kKey, "value"), "abc");
  // The stored length, not the text before the zero, decides whether it fits.
  std::string longTail = "abc" + std::string(1, '\0') + std::string(260, 'z');
  // 3 + 1 + 260 = 264 bytes are stored, over the limit of 254, although only 3 stand before the
  // zero.
  ASSERT_TRUE(store.Write(HKEY_LOCAL_MACHINE, kKey, "value", longTail));
  EXPECT_EQ(store.Read(HKEY_LOCAL_MACHINE, kKey, "value"), "");
}

TEST_F(SettingsStoreTest, WriteCreatesEveryMissingLevel) {
  SettingsStore store(DbPath());
  ASSERT_TRUE(store.Write(HKEY_LOCAL_MACHINE, kKey, "updateboxlist", "1"));
  // The empty path names the root itself, which exists once something has been written under it.
  EXPECT_TRUE(store.KeyExists(HKEY_LOCAL_MACHINE, ""));
  EXPECT_TRUE(store.KeyExists(HKEY_LOCAL_MACHINE, "software"));
  EXPECT_TRUE(store.KeyExists(HKEY_LOCAL_MACHINE, "software\\tarn"));
  EXPECT_TRUE(store.KeyExists(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_FALSE(store.KeyExists(HKEY_LOCAL_MACHINE, "software\\other"));
  EXPECT_FALSE(store.KeyExists(HKEY_LOCAL_MACHINE, "software\\tarn\\settings\\deeper"));

  // Other spellings of the same path reach the same key.
  EXPECT_EQ(store.Read(HKEY_LOCAL_MACHINE, "software/tarn/settings", "updateboxlist"), "1");
  EXPECT_EQ(store.Read(HKEY_LOCAL_MACHINE, "\\software\\tarn\\settings\\", "updateboxlist"), "1");
}

TEST_F(SettingsStoreTest, EmptyLevelInsideAPathIsRefused) {
  SettingsStore store(DbPath());
  EXPECT_FALSE(store.Write(HKEY_LOCAL_MACHINE, "software\\\\tarn", "value", "1"));
  // The path is refused as a whole: had the levels been created one by one until the empty one,
  // "software" would exist now.
  EXPECT_FALSE(store.KeyExists(HKEY_LOCAL_MACHINE, "software"));
  EXPECT_EQ(store.Read(HKEY_LOCAL_MACHINE, "software\\\\tarn", "value"), "");
}

TEST_F(SettingsStoreTest, KeysAndValueNamesIgnoreCase) {
  SettingsStore store(DbPath());
  ASSERT_TRUE(store.Write(HKEY_LOCAL_MACHINE, "Software\\Tarn\\Settings", "MinBoxID", "5"));
  EXPECT_TRUE(store.KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\TARN"));
  EXPECT_EQ(store.Read(HKEY_LOCAL_MACHINE, kKey, "minboxid"), "5");

  // Writing under another spelling replaces the one value rather than adding a second.
  ASSERT_TRUE(store.Write(HKEY_LOCAL_MACHINE, "SOFTWARE\\tarn\\SETTINGS", "MINBOXID", "6"));
  // Read under the first spelling: a second row for the other spelling could still have answered
  // "5".
  EXPECT_EQ(store.Read(HKEY_LOCAL_MACHINE, "Software\\Tarn\\Settings", "MinBoxID"), "6");
}

TEST_F(SettingsStoreTest, ValuesOutliveTheConnection) {
  {
    SettingsStore store(DbPath());
    ASSERT_TRUE(store.Write(HKEY_LOCAL_MACHINE, kKey, "Total Writed Box Count", "42"));
  }
  // The first store is gone by now, so the value can only come from the file.
  SettingsStore reopened(DbPath());
  EXPECT_EQ(reopened.Read(HKEY_LOCAL_MACHINE, kKey, "Total Writed Box Count"), "42");
}

TEST_F(SettingsStoreTest, InterleavedConnectionsSeeEachOthersWrites) {
  SettingsStore first(DbPath());
  SettingsStore second(DbPath());
  for (int i = 0; i < 20; ++i) {
    // The roles swap on each pass. At i = 1 the reader is the store that wrote "0" itself, so an
    // answer from its own memory instead of the file would be stale.
    SettingsStore& writer = (i % 2) ? second : first;
    SettingsStore& reader = (i % 2) ? first : second;
    ASSERT_TRUE(writer.Write(HKEY_LOCAL_MACHINE, kKey, "CurrentWriteBox", std::to_string(i)));
    EXPECT_EQ(reader.Read(HKEY_LOCAL_MACHINE, kKey, "CurrentWriteBox"), std::to_string(i));
  }
}

TEST_F(SettingsStoreTest, OpeningToReadWaitsForNoWriter) {
  {
    // Sets the database up beforehand, so that the open under the lock finds it complete.
    SettingsStore store(DbPath());
    ASSERT_TRUE(store.Write(HKEY_LOCAL_MACHINE, kKey, "MinBoxID", "12"));
  }
  // Another connection holds the write lock for as long as the reader works.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(DbPath().c_str(), &writer), SQLITE_OK);
  // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write to do so.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    // Opened with the default access, which allows writing, so even such a store must not need the
    // write lock just to open and read.
    SettingsStore reader(DbPath());
    EXPECT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.Read(HKEY_LOCAL_MACHINE, kKey, "MinBoxID"), "12");
  }
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
}

TEST_F(SettingsStoreTest, ConcurrentConnectionsLoseNoValue) {
  constexpr int kThreads = 4;
  constexpr int kValuesPerThread = 40;
  std::latch start(kThreads);
  // One element per thread: each thread changes only its own, so no lock is needed, and they are
  // read after the joins.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Holds each thread until all four have arrived, so that the opens and the creation of the
      // tables collide.
      start.arrive_and_wait();
      // Every thread opens the fresh database at the same moment, then writes into the same
      // keys, some of which it creates.
      SettingsStore store(DbPath());
      for (int i = 0; i < kValuesPerThread; ++i) {
        // The five group keys are shared by all threads, while the value names are not. Thread 2
        // at i = 7 writes "2007" under group2 as "t2v7".
        std::string key = std::string(kKey) + "\\group" + std::to_string(i % 5);
        std::string name = "t" + std::to_string(t) + "v" + std::to_string(i);
        if (!store.Write(HKEY_LOCAL_MACHINE, key, name, std::to_string(t * 1000 + i)))
          ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // A fresh connection looks for all 4 * 40 = 160 values, since a Write that reported success
  // could still have been lost.
  SettingsStore check(DbPath());
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << "thread " << t;
    for (int i = 0; i < kValuesPerThread; ++i) {
      std::string key = std::string(kKey) + "\\group" + std::to_string(i % 5);
      std::string name = "t" + std::to_string(t) + "v" + std::to_string(i);
      EXPECT_EQ(check.Read(HKEY_LOCAL_MACHINE, key, name), std::to_string(t * 1000 + i)) << name;
    }
  }
}

TEST_F(SettingsStoreTest, TwoProcessesWritingAtOnceLoseNoValue) {
  constexpr int kValues = 60;
  // The store is made inside the lambda, after the fork, so each process has a connection of its
  // own and none is carried across.
  auto writeAll = [this](const std::string& prefix) {
    SettingsStore store(DbPath());
    int failures = 0;
    for (int i = 0; i < kValues; ++i)
      if (!store.Write(HKEY_LOCAL_MACHINE, kKey, prefix + std::to_string(i), std::to_string(i)))
        ++failures;
    return failures;
  };
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without destroying its copy of the fixture or returning into the test
  // runner, both of which belong to the parent.
  if (child == 0) ::_exit(writeAll("child") == 0 ? 0 : 1);
  int parentFailures = writeAll("parent");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status means something only if the child ended by exiting rather than by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(parentFailures, 0);

  SettingsStore check(DbPath());
  for (int i = 0; i < kValues; ++i) {
    EXPECT_EQ(check.Read(HKEY_LOCAL_MACHINE, kKey, "child" + std::to_string(i)), std::to_string(i));
    EXPECT_EQ(check.Read(HKEY_LOCAL_MACHINE, kKey, "parent" + std::to_string(i)),
              std::to_string(i));
  }
}

TEST_F(SettingsStoreTest, UnopenableStoreAnswersEmptyAndFalse) {
  std::string blocker = dir_.path() + "/blocker";
  std::ofstream(blocker) << "a file where a folder should be";
  std::string notADatabase = dir_.path() + "/garbage.db";
  // 4096 bytes without the header SQLite expects at the start of a database file.
  std::ofstream(notADatabase) << std::string(4096, 'g');
  // Among them a path whose parent is a plain file, a path that is itself a folder, and a file
  // with foreign content.
  const std::string paths[] = {blocker + "/settings.db", dir_.Sub("folder"), notADatabase, ""};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    SettingsStore store(path);
    EXPECT_FALSE(store.IsOpen());
    EXPECT_NE(store.LastError(), "");
    EXPECT_FALSE(store.Write(HKEY_LOCAL_MACHINE, kKey, "MinBoxID", "1"));
    EXPECT_EQ(store.Read(HKEY_LOCAL_MACHINE, kKey, "MinBoxID"), "");
    // Even the root, named by the empty path, does not exist in a store that is not open.
    EXPECT_FALSE(store.KeyExists(HKEY_LOCAL_MACHINE, ""));
  }
}

TEST_F(SettingsStoreTest, UnopenableStoreTellsWhy) {
  std::string notADatabase = dir_.path() + "/garbage.db";
  std::ofstream(notADatabase) << std::string(4096, 'g');
  for (SettingsStore::Access access :
       {SettingsStore::Access::kReadWrite, SettingsStore::Access::kReadOnly}) {
    SettingsStore garbage(notADatabase, access);
    EXPECT_FALSE(garbage.IsOpen());
    // This is SQLite's own message, passed on unchanged in both access modes.
    EXPECT_EQ(garbage.LastError(), "file is not a database");
  }
  SettingsStore missing(dir_.path() + "/missing.db", SettingsStore::Access::kReadOnly);
  EXPECT_FALSE(missing.IsOpen());
  // A missing file is reported with the system's message for ENOENT; a read-only store does not
  // create it.
  EXPECT_EQ(missing.LastError(), std::strerror(ENOENT));
  SettingsStore sound(DbPath());
  EXPECT_TRUE(sound.IsOpen());
  EXPECT_EQ(sound.LastError(), "");
}

TEST_F(SettingsStoreTest, ReadOnlyStoreMakesAndChangesNothing) {
  const std::string missing = dir_.path() + "/not/made/settings.db";
  SettingsStore absent(missing, SettingsStore::Access::kReadOnly);
  EXPECT_FALSE(absent.IsOpen());
  EXPECT_EQ(absent.Read(HKEY_LOCAL_MACHINE, kKey, "MinBoxID"), "");
  EXPECT_FALSE(absent.Write(HKEY_LOCAL_MACHINE, kKey, "MinBoxID", "1"));
  // Looks at the topmost missing folder, so a parent made on the way would be noticed too.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/not"));

  {
    SettingsStore writer(DbPath());
    ASSERT_TRUE(writer.Write(HKEY_LOCAL_MACHINE, kKey, "MinBoxID", "7"));
  }
  SettingsStore reader(DbPath(), SettingsStore::Access::kReadOnly);
  EXPECT_TRUE(reader.IsOpen());
  EXPECT_EQ(reader.Read(HKEY_LOCAL_MACHINE, kKey, "MinBoxID"), "7");
  EXPECT_TRUE(reader.KeyExists(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_FALSE(reader.Write(HKEY_LOCAL_MACHINE, kKey, "MinBoxID", "8"));
  // The refusal covers new keys as well as the existing value above.
  EXPECT_FALSE(reader.Write(HKEY_LOCAL_MACHINE, "software\\other", "Value", "1"));
  // A separate writable store confirms that the refused writes left no trace in the file.
  SettingsStore check(DbPath());
  EXPECT_EQ(check.Read(HKEY_LOCAL_MACHINE, kKey, "MinBoxID"), "7");
  EXPECT_FALSE(check.KeyExists(HKEY_LOCAL_MACHINE, "software\\other"));
}

// Takes the identity of a user who may read the store's files but write nothing there: as root,
// nobody's (65534); otherwise the caller's own, for whom the folder and file were made read-only.
// False when it cannot be taken.
bool BecomeReader() {
  if (::geteuid() != 0) return true;
  constexpr uid_t kNobody = 65534;
  // The user id goes last: once it is given up, the process may no longer change its groups.
  // Clearing the supplementary groups keeps root's from granting access.
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// A reader that may not write the database's folder reads a database in write-ahead logging,
// both when no connection holds it (no log, no log index beside it, and none can be made) and
// while a writer holds it open with changes in its log.
TEST_F(SettingsStoreTest, AReaderWhoMayNotWriteTheFolderReadsTheDatabase) {
  // An exit status of the child apart from 0 (read as expected), 1 (read something else) and 2
  // (never got the go-ahead).
  constexpr int kSkip = 77;
  struct Case {
    const char* name;
    bool writerOpen;
    const char* expected;
  };
  // The expected value tells where it was read from: "1" is in the database file, "2" was written
  // by the writer that is still open.
  for (const Case& c :
       {Case{"no connection holds it", false, "1"}, Case{"a writer holds it open", true, "2"}}) {
    SCOPED_TRACE(c.name);
    dvrtest::TempDir dir;
    const std::string folder = dir.Sub("home");
    const std::string db = folder + "/settings.db";
    {
      // Closing the last connection moves the log into the database file and removes the log and
      // its index.
      SettingsStore first(db);
      ASSERT_TRUE(first.Write(HKEY_LOCAL_MACHINE, kKey, "MinBoxID", "1"));
    }
    // Lets the other user pass through the temporary folder.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // The store makes its database with mode 0600, which another user could not read. This comes
    // before the writer opens because SQLite gives the log and its index the mode of the database
    // file.
    ASSERT_EQ(::chmod(db.c_str(), 0644), 0);
    ASSERT_FALSE(std::filesystem::exists(db + "-shm"));
    // The child is made before the writer opens, so that it carries no SQLite state across fork.
    int go[2];
    // Holds the child back until the parent has the files and their modes ready.
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(go[1]);
      char byte = 0;
      // Blocks until the parent's byte. The child has closed its own copy of the write end, so if
      // the parent goes away the read returns 0 instead of waiting forever.
      if (::read(go[0], &byte, 1) != 1) ::_exit(2);
      // Before the store is made, so that every file is opened with the reader's rights.
      if (!BecomeReader()) ::_exit(kSkip);
      SettingsStore reader(db, SettingsStore::Access::kReadOnly);
      ::_exit(reader.Read(HKEY_LOCAL_MACHINE, kKey, "MinBoxID") == c.expected ? 0 : 1);
    }
    ::close(go[0]);
    // Declared outside the branch so that the writer stays open until the child has finished.
    std::unique_ptr<SettingsStore> writer;
    if (c.writerOpen) {
      writer = std::make_unique<SettingsStore>(db);
      EXPECT_TRUE(writer->Write(HKEY_LOCAL_MACHINE, kKey, "MinBoxID", "2"));
      EXPECT_TRUE(std::filesystem::exists(db + "-wal"));
    }
    // Without root the child remains the same user, so the modes must take the write permission
    // away. This comes after the writer has opened, as it needs to create its log in the folder.
    if (::geteuid() != 0) {
      ::chmod(db.c_str(), 0444);
      ::chmod(folder.c_str(), 0555);
    }
    EXPECT_EQ(::write(go[1], "x", 1), 1);
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(folder.c_str(), 0755);
    // The folder is writable again by now, so leaving the test from here on does not hinder the
    // removal of its content.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kSkip) {
      // Leaves the whole test, not just this case.
      GTEST_SKIP() << "no other user to read as";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
    writer.reset();
    // The reader left nothing beside the database.
    if (!c.writerOpen) {
      // Checked only without a writer, as otherwise the index file would be the writer's.
      EXPECT_FALSE(std::filesystem::exists(db + "-shm"));
    }
  }
}

TEST_F(SettingsStoreTest, StoreOpensOnceItsPathBecomesUsable) {
  std::string blocker = dir_.path() + "/later";
  std::ofstream(blocker) << "x";
  // The parent of the path is a plain file, so this open fails.
  SettingsStore store(blocker + "/settings.db");
  EXPECT_FALSE(store.Write(HKEY_LOCAL_MACHINE, kKey, "MinBoxID", "1"));
  ASSERT_EQ(::unlink(blocker.c_str()), 0);
  // The same object tries again: a failed open is not final, and the folder that takes the
  // blocker's place is created on the way.
  EXPECT_TRUE(store.Write(HKEY_LOCAL_MACHINE, kKey, "MinBoxID", "1"));
  EXPECT_EQ(store.Read(HKEY_LOCAL_MACHINE, kKey, "MinBoxID"), "1");
}

TEST_F(SettingsStoreTest, NewDatabaseIsPrivateToItsOwner) {
  std::string path = dir_.path() + "/made/on/the/way/settings.db";
  SettingsStore store(path);
  ASSERT_TRUE(store.Write(HKEY_LOCAL_MACHINE, kKey, "MinBoxID", "1"));
  // The log is examined while the store is open, since closing the last connection would remove
  // it.
  for (const std::string& file : {path, path + "-wal"}) {
    SCOPED_TRACE(file);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits; what is left must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  struct stat folder;
  ASSERT_EQ(::stat((dir_.path() + "/made").c_str(), &folder), 0);
  // Folders made on the way give nothing to group or others; the owner's bits are not checked.
  EXPECT_EQ(folder.st_mode & 0077, 0u);
}

TEST_F(SettingsStoreTest, DefaultPathFollowsTheEnvironment) {
  {
    dvrtest::ScopedEnv settings("DVRSTORE_SETTINGS", dir_.path() + "/chosen.db");
    // DVRSTORE_SETTINGS names the file itself, not a folder.
    EXPECT_EQ(SettingsStore::DefaultPath(), dir_.path() + "/chosen.db");
  }
  dvrtest::ScopedEnv home("DVRSTORE_HOME", dir_.path() + "/home");
  for (const std::optional<std::string>& unset :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    dvrtest::ScopedEnv settings("DVRSTORE_SETTINGS", unset);
    EXPECT_EQ(SettingsStore::DefaultPath(), dir_.path() + "/home/settings.db");
  }

  // Holds for the rest of the test, so that a value from the surrounding environment cannot send
  // the write below to another file.
  dvrtest::ScopedEnv settings("DVRSTORE_SETTINGS", std::nullopt);
  // Without an argument the store takes the default path at construction.
  SettingsStore store;
  EXPECT_EQ(store.path(), dir_.path() + "/home/settings.db");
  ASSERT_TRUE(store.Write(HKEY_LOCAL_MACHINE, kKey, "MinBoxID", "3"));
  struct stat st;
  EXPECT_EQ(::stat((dir_.path() + "/home/settings.db").c_str(), &st), 0);
}

}  // namespace
