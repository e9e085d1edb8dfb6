/*
 * Get answers from a kept clip with the same key, or has the caller's function write a new file
 * and keeps that. The list runs from most to least recently used, with keptBytes_ as the sum of
 * its sizes, both changed under the mutex. The cache and each reader share ownership of a clip, so
 * dropping one from the list leaves its file in place until the last reader is done.
 */
#include "app/ClipCache.h"

#include <utility>
#include <vector>

#include "app/AppError.h"
#include "platform/FileException.h"
#include "platform/Guid.h"
#include "platform/Text.h"

namespace tool {

namespace {

// The constructor finds leftover clips by this prefix and NewPath names new ones with it, so both
// must keep using it.
constexpr char kClipPrefix[] = "clip-";

}  // namespace

// A clip file, removed when the last one holding it lets it go.
class ClipFile {
 public:
  ClipFile(std::shared_ptr<dvr::Env> env, std::string path, uint64_t size)
      : env_(std::move(env)), path_(std::move(path)), size_(size) {}
  // The shared env_ keeps the Env alive for this call even when a reader outlives the cache.
  ~ClipFile() { env_->DeleteFile(path_); }
  ClipFile(const ClipFile&) = delete;
  ClipFile& operator=(const ClipFile&) = delete;

  dvr::Env* env() const { return env_.get(); }
  const std::string& path() const { return path_; }
  uint64_t size() const { return size_; }

 private:
  std::shared_ptr<dvr::Env> env_;
  std::string path_;
  uint64_t size_;
};

namespace {

// One answer's reading of a clip file, through a file of its own opened at the first read.
class ClipBody : public ApiBody {
 public:
  explicit ClipBody(std::shared_ptr<ClipFile> clip) : clip_(std::move(clip)) {}

  uint64_t size() const override { return clip_->size(); }

  bool Read(uint64_t offset, size_t length, std::string* out) override {
    // Testing the offset first keeps the subtraction from wrapping. In a clip of 100 bytes, offset
    // 90 with length 20 is refused, as only 10 remain.
    if (offset > clip_->size() || length > clip_->size() - offset) return false;
    try {
      if (!file_) {
        int error = 0;
        file_ = clip_->env()->OpenFile(clip_->path(), dvr::OpenMode{}, &error);
        if (!file_) return false;
      }
      out->resize(length);
      if (file_->Seek(static_cast<int64_t>(offset), 0) != static_cast<int64_t>(offset))
        return false;
      size_t done = 0;
      // A read may give less than asked, so it is repeated; 0 bytes before the end means the file
      // is shorter than recorded.
      while (done < length) {
        const size_t got = file_->Read(out->data() + done, length - done);
        if (got == 0) return false;
        done += got;
      }
      return true;
    } catch (const CFileException&) {
      return false;
    }
  }

 private:
  std::shared_ptr<ClipFile> clip_;
  std::unique_ptr<dvr::File> file_;
};

}  // namespace

ClipCache::ClipCache(std::string folder, ClipCacheLimits limits)
    : folder_(std::move(folder)), limits_(limits), env_(dvr::NewPosixEnv(dvr::EnvOptions{})) {
  dvr::FindData found;
  if (folder_.empty() || folder_[0] != '/' || !env_->GetFileInfo(folder_, &found) ||
      !(found.attributes & dvr::kAttributeDirectory))
    Fail("the folder for clips " + (folder_.empty() ? std::string("(none)") : folder_) +
         " is no folder on this host");
  std::vector<dvr::FindData> leftovers;
  // Clips already in the folder belong to no list entry and are deleted, so two running caches
  // need separate folders.
  env_->FindFileNames(folder_ + "/" + kClipPrefix + "*.mp4", &leftovers);
  for (const dvr::FindData& entry : leftovers)
    if (!(entry.attributes & dvr::kAttributeDirectory))
      env_->DeleteFile(folder_ + "/" + entry.name);
  GUID tag{};
  dvr::NewGuid(&tag);
  runTag_ = dvr::StrFormat("%08x", tag.Data1);
}

ClipCache::~ClipCache() = default;

size_t ClipCache::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_.size();
}

std::string ClipCache::NewPath() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counting under the lock gives concurrent callers different paths.
  return dvr::StrFormat("%s/%s%s-%llu.mp4", folder_.c_str(), kClipPrefix, runTag_.c_str(),
                        static_cast<unsigned long long>(++made_));
}

void ClipCache::DropExpired(std::chrono::steady_clock::time_point now) {
  for (auto it = kept_.begin(); it != kept_.end();) {
    // Age runs from the making; a later hit moves a clip forward but does not renew it.
    if (now - it->made >= limits_.keptFor) {
      keptBytes_ -= it->file->size();
      it = kept_.erase(it);
    } else {
      ++it;
    }
  }
}

void ClipCache::Keep(Kept kept) {
  keptBytes_ += kept.file->size();
  kept_.push_front(std::move(kept));
  // The byte limit spares the newest clip here: with a limit of 100, adding 50 to a kept 60 drops
  // the 60. A clip over the limit by itself is let go below.
  while (kept_.size() > limits_.mostClips || (keptBytes_ > limits_.mostBytes && kept_.size() > 1)) {
    keptBytes_ -= kept_.back().file->size();
    kept_.pop_back();
  }
  if (keptBytes_ > limits_.mostBytes) {
    keptBytes_ = 0;
    kept_.clear();
  }
}

std::shared_ptr<ApiBody> ClipCache::Get(const ClipKey& key,
                                        const std::function<void(const std::string& path)>& make) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    DropExpired(std::chrono::steady_clock::now());
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (!(it->key == key)) continue;
      kept_.splice(kept_.begin(), kept_, it);
      return std::make_shared<ClipBody>(kept_.front().file);
    }
  }
  const std::string path = NewPath();
  try {
    // Runs without the lock, so a slow making does not hold up other callers; two of them may make
    // the same key at once.
    make(path);
  } catch (...) {
    // Removes what a failed making may have left, as no ClipFile owns the path yet.
    env_->DeleteFile(path);
    throw;
  }
  dvr::FindData found;
  if (!env_->GetFileInfo(path, &found)) {
    env_->DeleteFile(path);
    Fail("the clip " + path + " cannot be read");
  }
  auto file = std::make_shared<ClipFile>(env_, path, found.size);
  std::lock_guard<std::mutex> lock(mutex_);
  // The first clip entered for a key wins; the later caller reads that one, and its own file is
  // deleted as `file` goes out of scope.
  for (const Kept& kept : kept_)
    if (kept.key == key) return std::make_shared<ClipBody>(kept.file);  // made meanwhile
  // Keep may drop the clip at once, but `file` still holds it for this answer.
  Keep(Kept{key, file, std::chrono::steady_clock::now()});
  return std::make_shared<ClipBody>(file);
}

}  // namespace tool
