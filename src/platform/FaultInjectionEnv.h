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
    std::atomic<int64_t> seeks{0};
    std::atomic<int64_t> flushes{0};
  };

  explicit FaultInjectionEnv(Env* target = Env::Default()) : EnvWrapper(target) {}

  Counters& counters() { return counters_; }
  void ResetCounters() {
    for (auto* c : {&counters_.opens, &counters_.reads, &counters_.bytesRead, &counters_.writes,
                    &counters_.bytesWritten, &counters_.seeks, &counters_.flushes})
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

  void ShowMessage(const std::string& text) override {
    std::lock_guard<std::mutex> guard(mutex_);
    lastMessage_ = text;
    ++messages_;
  }

 private:
  class WatchedFile : public File {
   public:
    WatchedFile(std::unique_ptr<File> file, FaultInjectionEnv* env)
        : file_(std::move(file)), env_(env) {}
    size_t Read(void* buffer, size_t n) override {
      if (env_->failReads_) throw CFileException("read", EIO, file_->path());
      size_t got = file_->Read(buffer, n);
      ++env_->counters_.reads;
      env_->counters_.bytesRead += static_cast<int64_t>(got);
      return got;
    }
    void Write(const void* buffer, size_t n) override {
      int64_t budget = env_->writeBudget_.load();
      if (budget >= 0) {
        if (static_cast<int64_t>(n) > budget) {
          env_->writeBudget_ = 0;
          throw CFileException("write", ENOSPC, file_->path());
        }
        env_->writeBudget_ -= static_cast<int64_t>(n);
      }
      file_->Write(buffer, n);
      ++env_->counters_.writes;
      env_->counters_.bytesWritten += static_cast<int64_t>(n);
    }
    int64_t Seek(int64_t offset, int origin) override {
      ++env_->counters_.seeks;
      return file_->Seek(offset, origin);
    }
    int64_t Tell() override { return file_->Tell(); }
    int64_t Length() override { return file_->Length(); }
    void SetLength(int64_t length) override { file_->SetLength(length); }
    void Flush() override {
      ++env_->counters_.flushes;
      file_->Flush();
    }
    const std::string& path() const override { return file_->path(); }

   private:
    std::unique_ptr<File> file_;
    FaultInjectionEnv* env_;
  };

  Counters counters_;
  std::mutex mutex_;
  std::function<bool(const std::string&)> failOpen_;
  std::atomic<int64_t> writeBudget_{-1};
  std::atomic<bool> failReads_{false};
  std::string lastMessage_;
  std::atomic<int64_t> messages_{0};
};

}  // namespace dvr
