// The clips a daemon made lately, kept as files in a folder of its own: a player asks the same
// clip several times, for byte ranges, and must get the same bytes each time (a clip whose span
// reaches the present would otherwise grow between two asks). Bounded by the clips and bytes
// kept and by their age; a file is removed once it has left the cache and no answer reads it.
// Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "app/ApiMessage.h"
#include "platform/Env.h"

namespace tool {

class ClipFile;

// What names a clip.
struct ClipKey {
  int camera = 0;
  int64_t fromUs = 0;
  int64_t toUs = 0;
  bool operator==(const ClipKey&) const = default;
};

struct ClipCacheLimits {
  size_t mostClips = 8;
  uint64_t mostBytes = 4ull << 30;
  std::chrono::seconds keptFor{600};
};

class ClipCache {
 public:
  // Clips in the host folder `folder` (an absolute path); the clip files an earlier run left
  // there are removed. Fails naming the folder when it is not one.
  ClipCache(std::string folder, ClipCacheLimits limits = {});
  ~ClipCache();
  ClipCache(const ClipCache&) = delete;
  ClipCache& operator=(const ClipCache&) = delete;

  // The clip of `key` as an answer's body: the one kept, else the one `make` writes whole at the
  // host path it is given (a new name in the folder, ending in ".mp4"). What `make` throws passes
  // out, and nothing is kept then. Fails when the clip made cannot be opened.
  std::shared_ptr<ApiBody> Get(const ClipKey& key,
                               const std::function<void(const std::string& path)>& make);

  // The clips kept now.
  size_t size() const;

 private:
  struct Kept {
    ClipKey key;
    std::shared_ptr<ClipFile> file;
    std::chrono::steady_clock::time_point made;
  };

  std::string NewPath();
  void DropExpired(std::chrono::steady_clock::time_point now);
  void Keep(Kept kept);

  std::string folder_;
  ClipCacheLimits limits_;
  std::shared_ptr<dvr::Env> env_;  // the host's files
  mutable std::mutex mutex_;
  std::list<Kept> kept_;  // most recently used first
  uint64_t keptBytes_ = 0;
  uint64_t made_ = 0;
  std::string runTag_;  // tells this run's files from another's
};

}  // namespace tool
