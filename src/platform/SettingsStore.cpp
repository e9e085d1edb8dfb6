#include "platform/SettingsStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/Home.h"
#include "platform/Text.h"

namespace dvr {

namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr int kSchemaVersion = 1;
constexpr int kTextValueType = 1;  // The registry's REG_SZ.

// Keys are stored flat: one row per level, addressed by the lower-cased path of that level
// (levels joined with "\"; "" is the root itself). Every level above a key has its own row.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS settings_keys("
    "  id INTEGER PRIMARY KEY,"
    "  root INTEGER NOT NULL,"
    "  path_key TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  UNIQUE(root, path_key));"
    "CREATE TABLE IF NOT EXISTS settings_values("
    "  key_id INTEGER NOT NULL REFERENCES settings_keys(id),"
    "  name_key TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(key_id, name_key)) WITHOUT ROWID;";

// In the order of SettingsStore::Statement.
constexpr const char* kStatementText[] = {
    // kInsertKey
    "INSERT INTO settings_keys(root, path_key, name) VALUES(?1, ?2, ?3)"
    " ON CONFLICT(root, path_key) DO NOTHING",
    // kFindKey
    "SELECT id FROM settings_keys WHERE root = ?1 AND path_key = ?2",
    // kUpsertValue
    "INSERT INTO settings_values(key_id, name_key, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
    " ON CONFLICT(key_id, name_key) DO UPDATE SET type = excluded.type, data = excluded.data",
    // kReadValue: the data only when it is short enough to be handed back.
    "SELECT length(v.data), CASE WHEN length(v.data) <= ?4 THEN v.data END"
    " FROM settings_values v JOIN settings_keys k ON v.key_id = k.id"
    " WHERE k.root = ?1 AND k.path_key = ?2 AND v.name_key = ?3",
    // kBegin
    "BEGIN IMMEDIATE",
    // kCommit
    "COMMIT",
    // kRollback
    "ROLLBACK",
};

// Resets a cached statement and clears its bindings when the step is done. A statement that
// could not be prepared (null) binds and steps as a failure.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
  ~StatementUse() {
    if (!statement_) return;
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

  sqlite3_stmt* get() const { return statement_; }
  bool BindInt(int index, int64_t value) {
    return statement_ && sqlite3_bind_int64(statement_, index, value) == SQLITE_OK;
  }
  // Empty texts and blobs still need a non-null pointer, or they bind as NULL.
  bool BindText(int index, std::string_view text) {
    return statement_ && sqlite3_bind_text64(statement_, index, NonNull(text), text.size(),
                                             SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
  }
  bool BindBlob(int index, std::string_view bytes) {
    return statement_ && sqlite3_bind_blob64(statement_, index, NonNull(bytes), bytes.size(),
                                             SQLITE_TRANSIENT) == SQLITE_OK;
  }
  int Step() { return statement_ ? sqlite3_step(statement_) : SQLITE_MISUSE; }

 private:
  static const char* NonNull(std::string_view text) { return text.empty() ? "" : text.data(); }

  sqlite3_stmt* statement_;
};

// A name as the C interface of the registry sees it: up to its first zero byte.
std::string_view UpToZero(std::string_view text) { return text.substr(0, text.find('\0')); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Splits a key path into its levels. Leading and trailing separators are ignored; an empty level
// inside the path makes it invalid (false).
bool SplitKeyPath(const std::string& keyPath, std::vector<std::string_view>* levels) {
  std::string_view path = UpToZero(keyPath);
  while (!path.empty() && IsSeparator(path.front())) path.remove_prefix(1);
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  levels->clear();
  if (path.empty()) return true;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i != path.size() && !IsSeparator(path[i])) continue;
    if (i == start) return false;
    levels->push_back(path.substr(start, i - start));
    start = i + 1;
  }
  return true;
}

// The lookup form of the first `count` levels.
std::string PathKey(const std::vector<std::string_view>& levels, size_t count) {
  std::string key;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) key += '\\';
    key += ToLowerAscii(levels[i]);
  }
  return key;
}

std::string ParentFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return std::string();
  return path.substr(0, slash);
}

// Creates the database file readable and writable by its owner only, so that SQLite (which
// gives its journal files the mode of the database) never makes it with wider permissions. The
// folders above it are made only when the file cannot be made without them. True when the file
// exists at the end.
bool CreateOwnerOnlyFile(const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (errno == EEXIST) return true;
    std::string parent = ParentFolder(path);
    if (errno != ENOENT || attempt > 0 || parent.empty() || !MakeHostFolders(parent)) return false;
  }
  return false;
}

// The database at path as an SQLite URI ("file:///srv/dvr/settings.db"), with the characters that
// a URI gives a meaning of its own escaped.
std::string DatabaseUri(const std::string& path, bool immutable) {
  std::string uri = path.front() == '/' ? "file://" : "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#')
      uri += StrFormat("%%%02X", static_cast<unsigned char>(c));
    else
      uri += c;
  }
  if (immutable) uri += "?immutable=1";
  return uri;
}

bool HostFileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The first column of the first row of sql, as text; "" when there is none.
std::string QueryText(sqlite3* db, const char* sql, int* resultCode) {
  sqlite3_stmt* statement = nullptr;
  std::string text;
  *resultCode = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  if (*resultCode == SQLITE_OK) {
    *resultCode = sqlite3_step(statement);
    if (*resultCode == SQLITE_ROW) {
      const unsigned char* column = sqlite3_column_text(statement, 0);
      if (column) text = reinterpret_cast<const char*>(column);
      *resultCode = SQLITE_OK;
    } else if (*resultCode == SQLITE_DONE) {
      *resultCode = SQLITE_OK;
    }
  }
  sqlite3_finalize(statement);
  return text;
}

// Puts the database into write-ahead logging. Two connections that switch a new database at
// the same moment can each be refused at once (SQLite treats it as a deadlock and does not wait
// on the busy timeout), so a refusal is retried here until the timeout has passed.
bool UseWriteAheadLog(sqlite3* db) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (int attempt = 0;; ++attempt) {
    int rc = SQLITE_OK;
    std::string mode = ToLowerAscii(QueryText(db, "PRAGMA journal_mode", &rc));
    if (rc == SQLITE_OK && mode == "wal") return true;
    if (rc == SQLITE_OK) {
      QueryText(db, "PRAGMA journal_mode=WAL", &rc);
      // A file system without shared memory keeps its rollback journal; that still works.
      if (rc == SQLITE_OK) return true;
    }
    int primary = rc & 0xFF;
    if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) ||
        std::chrono::steady_clock::now() >= deadline)
      return false;
    sqlite3_sleep(1 + attempt % 10);
  }
}

}  // namespace

std::string SettingsStore::DefaultPath() {
  const char* settings = std::getenv("DVRSTORE_SETTINGS");
  if (settings && *settings) return settings;
  return HomeFolder(false) + "/settings.db";  // the store makes the folder when it opens
}

SettingsStore::SettingsStore(std::string databasePath, Access access)
    : path_(std::move(databasePath)), access_(access) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenLocked();
}

SettingsStore::~SettingsStore() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
}

bool SettingsStore::IsOpen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return OpenLocked();
}

std::string SettingsStore::LastError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

bool SettingsStore::OpenLocked() {
  if (db_) return true;
  if (path_.empty()) {
    lastError_ = "no database is named";
    return false;
  }
  if (access_ == Access::kReadOnly) return OpenReadOnlyLocked();
  if (!CreateOwnerOnlyFile(path_)) {
    lastError_ = std::strerror(errno);
    return false;
  }
  const bool opened =
      sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) ==
      SQLITE_OK;
  if (opened) sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  if (!opened || !UseWriteAheadLog(db_) || !EnsureSchemaLocked()) {
    lastError_ = db_ ? sqlite3_errmsg(db_) : "out of memory";
    CloseLocked();
    return false;
  }
  lastError_.clear();
  return true;
}

// A reader that may not write the folder cannot make the log's index (the "-shm" file) that
// SQLite needs to read a database in write-ahead logging while no connection has it open. When
// there is no log either, the file holds every committed change, and it is read as immutable.
bool SettingsStore::OpenReadOnlyLocked() {
  if (!HostFileExists(path_)) {
    lastError_ = std::strerror(ENOENT);
    return false;
  }
  for (bool immutable : {false, true}) {
    const std::string uri = DatabaseUri(path_, immutable);
    if (sqlite3_open_v2(uri.c_str(), &db_,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                        nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db_, kBusyTimeoutMs);
      int version = 0;
      if (ReadSchemaVersionLocked(&version)) {
        lastError_.clear();
        return true;
      }
    }
    const int code = db_ ? sqlite3_extended_errcode(db_) : SQLITE_NOMEM;
    lastError_ = db_ ? sqlite3_errmsg(db_) : "out of memory";
    CloseLocked();
    const bool noLogIndex = (code & 0xFF) == SQLITE_CANTOPEN || (code & 0xFF) == SQLITE_READONLY;
    if (!noLogIndex || HostFileExists(path_ + "-wal")) return false;
  }
  return false;
}

bool SettingsStore::ReadSchemaVersionLocked(int* version) {
  int rc = SQLITE_OK;
  std::string text = QueryText(db_, "PRAGMA user_version", &rc);
  *version = std::atoi(text.c_str());
  return rc == SQLITE_OK;
}

// The tables and the version are made in one transaction, so a version other than 0 means the
// tables are there. Only a database without them takes the write lock, and checks again under
// it, since another connection may have made them meanwhile.
bool SettingsStore::EnsureSchemaLocked() {
  int version = 0;
  if (!ReadSchemaVersionLocked(&version)) return false;
  if (version != 0) return true;
  if (!Exec(db_, "BEGIN IMMEDIATE")) return false;
  bool ok = ReadSchemaVersionLocked(&version);
  if (ok && version == 0) {
    std::string set = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
    ok = Exec(db_, kSchema) && Exec(db_, set.c_str());
  }
  if (ok && Exec(db_, "COMMIT")) return true;
  Exec(db_, "ROLLBACK");
  return false;
}

sqlite3_stmt* SettingsStore::StatementLocked(Statement which) {
  sqlite3_stmt*& statement = statements_[which];
  if (!statement && sqlite3_prepare_v3(db_, kStatementText[which], -1, SQLITE_PREPARE_PERSISTENT,
                                       &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    statement = nullptr;
  }
  return statement;
}

void SettingsStore::CloseLocked() {
  for (sqlite3_stmt*& statement : statements_) {
    sqlite3_finalize(statement);
    statement = nullptr;
  }
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::string SettingsStore::Read(HKEY root, const std::string& keyPath,
                                const std::string& valueName) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string_view> levels;
  if (!OpenLocked() || !SplitKeyPath(keyPath, &levels)) return std::string();
  StatementUse read(StatementLocked(kReadValue));
  if (!read.BindInt(1, root) || !read.BindText(2, PathKey(levels, levels.size())) ||
      !read.BindText(3, ToLowerAscii(UpToZero(valueName))) ||
      !read.BindInt(4, static_cast<int64_t>(kMaxReadBytes) - 1) || read.Step() != SQLITE_ROW)
    return std::string();
  sqlite3_int64 length = sqlite3_column_int64(read.get(), 0);
  if (length < 0 || length + 1 > static_cast<sqlite3_int64>(kMaxReadBytes)) return std::string();
  const char* data = static_cast<const char*>(sqlite3_column_blob(read.get(), 1));
  int bytes = sqlite3_column_bytes(read.get(), 1);
  if (!data || bytes <= 0) return std::string();
  return std::string(UpToZero(std::string_view(data, static_cast<size_t>(bytes))));
}

bool SettingsStore::Write(HKEY root, const std::string& keyPath, const std::string& valueName,
                          const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (access_ == Access::kReadOnly) {
    lastError_ = "the database is open for reading only";
    return false;
  }
  if (!OpenLocked()) return false;
  StatementUse begin(StatementLocked(kBegin));
  if (begin.Step() != SQLITE_DONE) {
    lastError_ = sqlite3_errmsg(db_);
    return false;
  }
  if (WriteLocked(root, keyPath, valueName, text)) {
    StatementUse commit(StatementLocked(kCommit));
    if (commit.Step() == SQLITE_DONE) return true;
  }
  lastError_ = sqlite3_errmsg(db_);
  // A failed COMMIT may already have ended the transaction; then this one fails harmlessly.
  if (!sqlite3_get_autocommit(db_)) {
    StatementUse rollback(StatementLocked(kRollback));
    rollback.Step();
  }
  return false;
}

bool SettingsStore::WriteLocked(HKEY root, const std::string& keyPath, const std::string& valueName,
                                const std::string& text) {
  std::vector<std::string_view> levels;
  if (!SplitKeyPath(keyPath, &levels)) return false;
  for (size_t count = 0; count <= levels.size(); ++count) {
    StatementUse insert(StatementLocked(kInsertKey));
    std::string_view name = count == 0 ? std::string_view() : levels[count - 1];
    if (!insert.BindInt(1, root) || !insert.BindText(2, PathKey(levels, count)) ||
        !insert.BindText(3, name) || insert.Step() != SQLITE_DONE)
      return false;
  }
  int64_t keyId = 0;
  {
    StatementUse find(StatementLocked(kFindKey));
    if (!find.BindInt(1, root) || !find.BindText(2, PathKey(levels, levels.size())) ||
        find.Step() != SQLITE_ROW)
      return false;
    keyId = sqlite3_column_int64(find.get(), 0);
  }
  std::string_view name = UpToZero(valueName);
  StatementUse upsert(StatementLocked(kUpsertValue));
  return upsert.BindInt(1, keyId) && upsert.BindText(2, ToLowerAscii(name)) &&
         upsert.BindText(3, name) && upsert.BindInt(4, kTextValueType) &&
         upsert.BindBlob(5, text) && upsert.Step() == SQLITE_DONE;
}

bool SettingsStore::KeyExists(HKEY root, const std::string& keyPath) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string_view> levels;
  if (!OpenLocked() || !SplitKeyPath(keyPath, &levels)) return false;
  if (levels.empty()) return true;
  StatementUse find(StatementLocked(kFindKey));
  return find.BindInt(1, root) && find.BindText(2, PathKey(levels, levels.size())) &&
         find.Step() == SQLITE_ROW;
}

}  // namespace dvr
