// An Env that counts what passes through it and can make chosen operations fail, for tests and
// the reliability harness. Counters are atomic so that several threads may share one.
#pragma once

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Env.h"
#include "platform/FileException.h"

namespace dvr {

class FaultInjectionEnv : public EnvWrapper {
 public:
  struct Counters {
    std::atomic<int64_t> opens{0};
    std::atomic<int64_t> reads{0};
    std::atomic<int64_t> bytesRead{0};
    std::atomic<int64_t> writes{0};
    std::atomic<int64_t> bytesWritten{0};
    std::atomic<int64_t> seeks{0};          // every seek
    std::atomic<int64_t> absoluteSeeks{0};  // from the start or the end (origin 0 or 2)
    std::atomic<int64_t> relativeSeeks{0};  // from the current position (origin 1)
    std::atomic<int64_t> flushes{0};
    std::atomic<int64_t> listings{0};  // folder listings (FindFiles)
  };

  explicit FaultInjectionEnv(Env* target = Env::Default()) : EnvWrapper(target) {}

  Counters& counters() { return counters_; }
  void ResetCounters() {
    for (auto* c : {&counters_.opens, &counters_.reads, &counters_.bytesRead, &counters_.writes,
                    &counters_.bytesWritten, &counters_.seeks, &counters_.absoluteSeeks,
                    &counters_.relativeSeeks, &counters_.flushes, &counters_.listings})
      *c = 0;
  }

  // Opens of paths for which the predicate answers true fail with EACCES.
  void FailOpens(std::function<bool(const std::string& path)> predicate) {
    std::lock_guard<std::mutex> guard(mutex_);
    failOpen_ = std::move(predicate);
  }
  // After `bytes` more bytes have been written, every write fails with ENOSPC (a full disk).
  // A negative value lifts the limit.
  void FailWritesAfter(int64_t bytes) { writeBudget_ = bytes; }
  // Every read fails with EIO while set.
  void FailReads(bool fail) { failReads_ = fail; }
  // Calls the hook with the file's path before every read, on the reading thread and under no
  // lock of this Env, so that it may block or use this Env itself. An empty hook calls nothing.
  void OnRead(std::function<void(const std::string& path)> hook) {
    std::shared_ptr<const ReadHook> shared;
    if (hook) shared = std::make_shared<const ReadHook>(std::move(hook));
    std::lock_guard<std::mutex> guard(mutex_);
    onRead_ = std::move(shared);
  }
  // Messages shown through this Env, newest last.
  std::string lastMessage() {
    std::lock_guard<std::mutex> guard(mutex_);
    return lastMessage_;
  }
  int64_t messageCount() const { return messages_; }

  std::unique_ptr<File> OpenFile(const std::string& path, const OpenMode& mode,
                                 int* error) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (failOpen_ && failOpen_(path)) {
        if (error) *error = EACCES;
        return nullptr;
      }
    }
    std::unique_ptr<File> file = EnvWrapper::OpenFile(path, mode, error);
    if (!file) return nullptr;
    ++counters_.opens;
    return std::make_unique<WatchedFile>(std::move(file), this);
  }

  // A path whose opens fail has no identity either, so that a file kept open is opened again
  // (and fails) rather than used.
  bool GetFileId(const std::string& path, FileId* id) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (failOpen_ && failOpen_(path)) return false;
    }
    return EnvWrapper::GetFileId(path, id);
  }

  bool FindFiles(const std::string& pattern, std::vector<FindData>* out) override {
    ++counters_.listings;
    return EnvWrapper::FindFiles(pattern, out);
  }

  void ShowMessage(const std::string& text) override {
    std::lock_guard<std::mutex> guard(mutex_);
    lastMessage_ = text;
    ++messages_;
  }

 private:
  using ReadHook = std::function<void(const std::string& path)>;

  // Runs the read hook, if any, on a copy taken under the lock so that it may be replaced
  // meanwhile.
  void BeforeRead(const std::string& path) {
    std::shared_ptr<const ReadHook> hook;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      hook = onRead_;
    }
    if (hook) (*hook)(path);
  }

  class WatchedFile : public FileWrapper {
   public:
    WatchedFile(std::unique_ptr<File> file, FaultInjectionEnv* env)
        : FileWrapper(std::move(file)), env_(env) {}
    size_t Read(void* buffer, size_t n) override {
      env_->BeforeRead(path());
      if (env_->failReads_) throw CFileException("read", EIO, path());
      size_t got = target()->Read(buffer, n);
      ++env_->counters_.reads;
      env_->counters_.bytesRead += static_cast<int64_t>(got);
      return got;
    }
    void Write(const void* buffer, size_t n) override {
      int64_t budget = env_->writeBudget_.load();
      if (budget >= 0) {
        if (static_cast<int64_t>(n) > budget) {
          env_->writeBudget_ = 0;
          throw CFileException("write", ENOSPC, path());
        }
        env_->writeBudget_ -= static_cast<int64_t>(n);
      }
      target()->Write(buffer, n);
      ++env_->counters_.writes;
      env_->counters_.bytesWritten += static_cast<int64_t>(n);
    }
    int64_t Seek(int64_t offset, int origin) override {
      ++env_->counters_.seeks;
      if (origin == 1)
        ++env_->counters_.relativeSeeks;
      else if (origin == 0 || origin == 2)
        ++env_->counters_.absoluteSeeks;
      return target()->Seek(offset, origin);
    }
    void Flush() override {
      ++env_->counters_.flushes;
      target()->Flush();
    }

   private:
    FaultInjectionEnv* env_;
  };

  Counters counters_;
  std::mutex mutex_;
  std::function<bool(const std::string&)> failOpen_;
  std::shared_ptr<const ReadHook> onRead_;
  std::atomic<int64_t> writeBudget_{-1};
  std::atomic<bool> failReads_{false};
  std::string lastMessage_;
  std::atomic<int64_t> messages_{0};
};

}  // namespace dvr
