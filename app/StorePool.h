// Stores opened for reading, kept between requests: a handler borrows one for the length of its
// work, so that the requests of a daemon do not each open the settings again, and never touch the
// recorder's own Store. Thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Store.h"

namespace tool {

class StorePool {
 public:
  // Stores of `options`, opened for reading (StoreUse::kReading); at most `mostIdle` are kept
  // while none borrows them. A damaged clock description is told to `notice` when it is set.
  StorePool(StoreOptions options, size_t mostIdle,
            std::function<void(const std::string& line)> notice = nullptr);
  StorePool(const StorePool&) = delete;
  StorePool& operator=(const StorePool&) = delete;

  // A store borrowed until the lease is destroyed, when it goes back to the pool.
  class Lease {
   public:
    Lease(StorePool* pool, std::unique_ptr<Store> store) : pool_(pool), store_(std::move(store)) {}
    ~Lease();
    Lease(Lease&& other) noexcept = default;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Store& operator*() const { return *store_; }
    Store* operator->() const { return store_.get(); }

   private:
    StorePool* pool_;
    std::unique_ptr<Store> store_;
  };

  // An idle store, else one opened now. Fails as Store's constructor does.
  Lease Borrow();

 private:
  void GiveBack(std::unique_ptr<Store> store);

  StoreOptions options_;
  size_t mostIdle_;
  std::function<void(const std::string& line)> notice_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Store>> idle_;
};

}  // namespace tool
