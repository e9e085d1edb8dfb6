// The settings store that takes the place of the system registry: text values addressed by a
// root key, a key path and a value name, kept in one SQLite database that several connections
// and processes may share.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// A root key handle, as the registry API spells it. Only the number matters here: it is part of
// every address.
using HKEY = intptr_t;
constexpr HKEY HKEY_LOCAL_MACHINE = static_cast<HKEY>(0x80000002);

struct sqlite3;
struct sqlite3_stmt;

namespace dvr {

// Addressing: key paths separate their levels with "\" (or "/"); a leading or trailing
// separator is ignored, an empty level inside a path makes the address invalid. Key names and
// value names end at their first zero byte and compare ignoring ASCII case; the case in which a
// key or value was first written is the one kept. The empty key path names the root itself.
//
// A store never throws. One that cannot open its database answers every Read with "" and every
// Write with false, and tries to open again at its next call; LastError tells why. One object
// may be used from several threads; its calls are serialised by a lock of its own.
class SettingsStore {
 public:
  enum class Access {
    kReadWrite,  // creates the database when missing; reads and writes
    kReadOnly,   // never creates, changes or locks for writing anything; Write answers false
  };

  // The longest value, counted with its terminating zero, that Read hands back.
  static constexpr size_t kMaxReadBytes = 255;

  // DVRSTORE_SETTINGS when it is set and not empty, else HomeFolder() + "/settings.db".
  static std::string DefaultPath();

  // Opens (and if need be creates, readable by its owner only, with its missing folders) the
  // database at databasePath. Opening a database that holds its tables already takes no write
  // lock, so a store opened only to read never waits for a writer.
  //
  // With kReadOnly a missing database is not made (the store is then not open, and reads answer
  // ""); an existing one is opened without write access, so that a user who may only read the
  // file and its folder reads it. Such a user cannot make the write-ahead log's index beside a
  // database that no connection holds open; the database is then read as the unchanging file it
  // is until a writer opens it (the log is folded into it whenever its last connection closes).
  explicit SettingsStore(std::string databasePath = DefaultPath(),
                         Access access = Access::kReadWrite);
  ~SettingsStore();

  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  const std::string& path() const { return path_; }
  Access access() const { return access_; }

  // True when the database is open (opening it now if it was not).
  bool IsOpen();
  // Why the last open or Write failed ("file is not a database", "No such file or directory",
  // "database or disk is full"); "" when neither has failed since the database was opened.
  std::string LastError();

  // The text of the value, up to its first zero byte. "" when the key or the value is missing,
  // on any failure, or when the stored text and its terminating zero need more than
  // kMaxReadBytes bytes.
  std::string Read(HKEY root, const std::string& keyPath, const std::string& valueName);

  // Creates every missing level of keyPath, then stores text as the named text value, in one
  // transaction. False when nothing was stored.
  bool Write(HKEY root, const std::string& keyPath, const std::string& valueName,
             const std::string& text);

  // True when the key exists (the root always does while the store is open).
  bool KeyExists(HKEY root, const std::string& keyPath);

 private:
  enum Statement {
    kInsertKey,
    kFindKey,
    kUpsertValue,
    kReadValue,
    kBegin,
    kCommit,
    kRollback,
    kStatementCount
  };

  bool OpenLocked();
  bool OpenReadOnlyLocked();
  bool ReadableLocked();
  void CloseLocked();
  bool ReadSchemaVersionLocked(int* version);
  bool EnsureSchemaLocked();
  // The cached statement, prepared at its first use; null when it cannot be prepared.
  sqlite3_stmt* StatementLocked(Statement which);
  bool WriteLocked(HKEY root, const std::string& keyPath, const std::string& valueName,
                   const std::string& text);

  std::string path_;
  Access access_;
  std::mutex mutex_;
  std::string lastError_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statements_[kStatementCount] = {};
};

}  // namespace dvr
