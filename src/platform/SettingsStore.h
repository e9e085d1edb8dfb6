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
// Write with false, and tries to open again at its next call. One object may be used from
// several threads; its calls are serialised by a lock of its own.
class SettingsStore {
 public:
  // The longest value, counted with its terminating zero, that Read hands back.
  static constexpr size_t kMaxReadBytes = 255;

  // DVRSTORE_SETTINGS when it is set and not empty, else HomeFolder() + "/settings.db".
  static std::string DefaultPath();

  // Opens (and if need be creates, readable by its owner only, with its missing folders) the
  // database at databasePath. Opening a database that holds its tables already takes no write
  // lock, so a store opened only to read never waits for a writer.
  explicit SettingsStore(std::string databasePath = DefaultPath());
  ~SettingsStore();

  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  const std::string& path() const { return path_; }

  // True when the database is open (opening it now if it was not).
  bool IsOpen();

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
  void CloseLocked();
  bool ReadSchemaVersionLocked(int* version);
  bool EnsureSchemaLocked();
  // The cached statement, prepared at its first use; null when it cannot be prepared.
  sqlite3_stmt* StatementLocked(Statement which);
  bool WriteLocked(HKEY root, const std::string& keyPath, const std::string& valueName,
                   const std::string& text);

  std::string path_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statements_[kStatementCount] = {};
};

}  // namespace dvr
