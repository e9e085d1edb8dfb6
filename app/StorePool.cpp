/*
 * Reuses the store returned last, opens one when none is idle, and lets surplus ones go; the pool
 * must outlive its leases.
 */
#include "app/StorePool.h"

#include <utility>

namespace tool {

StorePool::StorePool(StoreOptions options, size_t mostIdle,
                     std::function<void(const std::string& line)> notice)
    : options_(std::move(options)), mostIdle_(mostIdle), notice_(std::move(notice)) {}

StorePool::Lease::~Lease() {
  // A moved-from lease keeps its pool pointer but has no store to return.
  if (pool_ && store_) pool_->GiveBack(std::move(store_));
}

StorePool::Lease StorePool::Borrow() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<Store> store = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(store));
    }
  }
  // Opened outside the lock, so other borrowers do not wait.
  return Lease(this, std::make_unique<Store>(options_, StoreUse::kReading, notice_));
}

void StorePool::GiveBack(std::unique_ptr<Store> store) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (idle_.size() < mostIdle_) idle_.push_back(std::move(store));
}

}  // namespace tool
