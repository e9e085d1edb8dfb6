// An Env that counts what passes through it and can make chosen operations fail, for tests and
// the reliability harness. Counters are atomic so that several threads may share one.
//
// The disk faults and the power cut of the reliability harness (below, after the counters) are
// off until armed.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/Env.h"
#include "platform/FileException.h"
#include "platform/SettingsStore.h"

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
    std::atomic<int64_t> listings{0};  // folder listings (FindFiles, FindFileNames)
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
  // While set, every open that asks to write, create or empty a file fails with EACCES, as for
  // a user who may only read the files.
  void FailWriteOpens(bool fail) { failWriteOpens_ = fail; }
  // Writes to files opened from now on under paths for which the predicate answers true fail
  // with `error`, writing nothing; an empty predicate stops it.
  void FailWritesTo(std::function<bool(const std::string& path)> predicate, int error) {
    std::lock_guard<std::mutex> guard(mutex_);
    failWritesTo_ = std::move(predicate);
    failWritesToError_ = error;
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

  // --- Disk faults ------------------------------------------------------------------------------
  // Writes and reads are numbered from 1 through the whole Env, from the call that arms them.

  // The n-th write from now fails with `error`: ENOSPC (a full disk) after the first half of its
  // bytes went to the file, any other error (EIO: a damaged disk) with nothing written. With
  // `sticky`, every write after it fails too, writing nothing. 0 or below disarms.
  void FailWriteAt(int64_t n, int error, bool sticky) {
    std::lock_guard<std::mutex> guard(mutex_);
    writesSeen_ = 0;
    failWriteAt_ = n;
    writeError_ = error;
    stickyWriteFault_ = sticky;
  }
  // Writes since FailWriteAt last armed or disarmed.
  int64_t writesSeen() {
    std::lock_guard<std::mutex> guard(mutex_);
    return writesSeen_;
  }
  // The n-th read from now gives only the first half of the bytes asked for, as if the file ended
  // there. 0 or below disarms.
  void ShortReadAt(int64_t n) {
    std::lock_guard<std::mutex> guard(mutex_);
    readsSeen_ = 0;
    shortReadAt_ = n;
  }
  // While set, every Flush throws EIO (nothing is made durable) and SyncDirectory answers false.
  void FailSyncs(bool fail) { failSyncs_ = fail; }
  // While set, every rename answers false and renames nothing.
  void FailRenames(bool fail) { failRenames_ = fail; }
  // While set, the settings store cannot be opened: every read answers "" and every write false.
  void FailSettings(bool fail) { failSettings_ = fail; }
  // Faults injected so far: failed writes, short reads, failed syncs and renames, and settings
  // stores handed out unopenable.
  int64_t faultsInjected() const { return faults_; }

  // --- A small disk ------------------------------------------------------------------------------
  // While limited, every file opened through this Env lies on one file system of `capacity`
  // bytes, counted in 4 KiB blocks: a write takes each block it touches that the file does not
  // hold yet (a hole takes none), cutting a file (SetLength, an open that empties it) gives back
  // the blocks beyond its new end, deleting it gives back all. A write that needs more blocks
  // than are free fails with ENOSPC and writes nothing. GetDiskSpace reports the capacity and
  // what is free, listings and entries the blocks each file holds. A file already there when
  // this Env first opens it takes the blocks of its whole length; files this Env never opened
  // take no room. 0 lifts every limit and forgets the blocks.
  static constexpr uint64_t kDiskBlock = 4096;
  void LimitDiskTo(uint64_t capacity) {
    std::lock_guard<std::mutex> guard(mutex_);
    disks_.clear();
    diskFiles_.clear();
    if (capacity) disks_.push_back(Disk{"", capacity, 0});
  }
  // The same for the files of one drive only, as a file system of its own (with a volume serial
  // of its own), beside the one LimitDiskTo makes for the others. Set before files of the drive
  // are opened.
  void LimitDriveTo(char letter, uint64_t capacity) {
    std::string folder;
    if (!ResolveHostPath(std::string(1, letter) + ":\\", &folder)) return;
    std::lock_guard<std::mutex> guard(mutex_);
    disks_.push_back(Disk{folder, capacity, 0});
  }
  // The bytes the files take on the limited disks.
  uint64_t diskUsed() {
    std::lock_guard<std::mutex> guard(mutex_);
    uint64_t blocks = 0;
    for (const Disk& disk : disks_) blocks += disk.blocksUsed;
    return blocks * kDiskBlock;
  }

  // --- Power cuts --------------------------------------------------------------------------------
  // A kill keeps what the page cache holds; a power cut loses every write not yet made durable.
  // While tracking, the Env keeps, per file (by host path), what the file held when it was last
  // made durable (Flush; else when first opened while tracking) and every write and length change
  // since. Folder entries (new files, renames, deletions) are taken as durable at once.

  void TrackUnsyncedWrites(bool track) {
    std::lock_guard<std::mutex> guard(mutex_);
    tracking_ = track;
    if (!track) tracked_.clear();
  }
  // The power goes at the n-th write from now: that write and every later write, length change
  // and flush does nothing and reports nothing, as on a machine that is off; opens that would
  // create or empty a file fail with EIO, and new folders, deletions and renames answer false.
  // 0 or below disarms.
  void CutPowerAtWrite(int64_t n) {
    std::lock_guard<std::mutex> guard(mutex_);
    cutWritesSeen_ = 0;
    cutAt_ = n;
  }
  // The same at the n-th flush from now, so that a cut can fall between a write and the sync
  // that follows it.
  void CutPowerAtSync(int64_t n) {
    std::lock_guard<std::mutex> guard(mutex_);
    cutSyncsSeen_ = 0;
    cutAtSync_ = n;
  }
  bool powerIsOff() const { return powerOff_; }
  // Puts every tracked file back as a disk may have left it at the cut: what was durable, and with
  // `keepPrefix` a random prefix of the writes since (its last write perhaps in part). Then the
  // power is on again and tracking stops. Returns the number of files rewritten.
  int RestoreAfterCut(std::mt19937* random, bool keepPrefix) {
    std::map<std::string, Tracked> tracked;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      tracked.swap(tracked_);
      tracking_ = false;
      cutAt_ = 0;
      cutAtSync_ = 0;
    }
    powerOff_ = false;
    int rewritten = 0;
    for (auto& [hostPath, file] : tracked) {
      if (file.pending.empty()) continue;
      std::string image = file.durable;
      if (keepPrefix) {
        const size_t kept = std::uniform_int_distribution<size_t>(0, file.pending.size())(*random);
        for (size_t i = 0; i < kept; ++i) Apply(file.pending[i], &image);
        if (kept < file.pending.size() && file.pending[kept].length < 0) {
          Change part = file.pending[kept];
          part.bytes.resize(std::uniform_int_distribution<size_t>(0, part.bytes.size())(*random));
          Apply(part, &image);
        }
      }
      OpenMode mode;
      mode.write = mode.create = mode.truncate = true;
      std::unique_ptr<File> out = target()->OpenFile(hostPath, mode, nullptr);
      if (!out) continue;
      out->Write(image.data(), image.size());
      ++rewritten;
    }
    return rewritten;
  }

  std::unique_ptr<File> OpenFile(const std::string& path, const OpenMode& mode,
                                 int* error) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if ((failOpen_ && failOpen_(path)) ||
          (failWriteOpens_ && (mode.write || mode.create || mode.truncate))) {
        if (error) *error = EACCES;
        return nullptr;
      }
    }
    if (powerOff_ && (mode.create || mode.truncate)) {
      if (error) *error = EIO;
      return nullptr;
    }
    std::string hostPath;
    if ((tracking_ || DiskLimited()) && ResolveHostPath(path, &hostPath) && tracking_)
      StartTracking(hostPath);
    std::unique_ptr<File> file = EnvWrapper::OpenFile(path, mode, error);
    if (!file) return nullptr;
    ++counters_.opens;
    if (!hostPath.empty() && mode.truncate) Track(hostPath, Change{0, {}, 0});
    if (!hostPath.empty()) SeeOnDisk(hostPath, mode.truncate ? 0 : file->Length());
    auto watched = std::make_unique<WatchedFile>(std::move(file), this, hostPath);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (failWritesTo_ && failWritesTo_(path)) watched->FailWrites(failWritesToError_);
    }
    return watched;
  }

  bool RenameFile(const std::string& from, const std::string& to) override {
    if (powerOff_) return false;
    if (failRenames_) {
      ++faults_;
      return false;
    }
    std::string hostFrom, hostTo;
    const bool resolved = ResolveHostPath(from, &hostFrom) && ResolveHostPath(to, &hostTo);
    if (!EnvWrapper::RenameFile(from, to)) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    if (resolved && hostFrom != hostTo) {
      DropFromDisk(hostTo);
      auto moved = diskFiles_.find(hostFrom);
      if (moved != diskFiles_.end()) {
        std::set<uint64_t> blocks = moved->second;
        DropFromDisk(hostFrom);
        if (Disk* disk = DiskOf(hostTo)) {
          disk->blocksUsed += blocks.size();
          diskFiles_[hostTo] = std::move(blocks);
        }
      }
    }
    if (resolved && tracked_.count(hostFrom)) {
      tracked_[hostTo] = std::move(tracked_[hostFrom]);
      tracked_.erase(hostFrom);
    } else if (resolved) {
      tracked_.erase(hostTo);
    }
    return true;
  }

  bool DeleteFile(const std::string& path) override {
    if (powerOff_) return false;
    std::string hostPath;
    const bool resolved = ResolveHostPath(path, &hostPath);
    if (!EnvWrapper::DeleteFile(path)) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    if (resolved) tracked_.erase(hostPath);
    if (resolved) DropFromDisk(hostPath);
    return true;
  }

  bool CreateDirectory(const std::string& path) override {
    return !powerOff_ && EnvWrapper::CreateDirectory(path);
  }
  bool EmptyFolder(const std::string& path) override {
    if (powerOff_) return false;
    std::string hostFolder;
    const bool resolved = ResolveHostPath(path, &hostFolder);
    if (!EnvWrapper::EmptyFolder(path)) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    if (!resolved) return true;
    if (hostFolder.empty() || hostFolder.back() != '/') hostFolder += '/';
    for (auto it = diskFiles_.begin(); it != diskFiles_.end();) {
      const std::string inside = it->first;
      ++it;
      if (inside.compare(0, hostFolder.size(), hostFolder) == 0) DropFromDisk(inside);
    }
    return true;
  }

  bool GetDiskSpace(const std::string& path, DiskSpace* out) override {
    if (!EnvWrapper::GetDiskSpace(path, out)) return false;
    std::string hostPath;
    if (!DiskLimited() || !ResolveHostPath(path, &hostPath)) return true;
    std::lock_guard<std::mutex> guard(mutex_);
    const Disk* disk = DiskOf(hostPath);
    if (!disk) return true;
    const uint64_t used = disk->blocksUsed * kDiskBlock;
    out->total = disk->capacity;
    out->freeToCaller = out->totalFree = used < disk->capacity ? disk->capacity - used : 0;
    return true;
  }

  bool GetVolumeSerial(const std::string& path, uint32_t* serial) override {
    std::string hostPath;
    if (DiskLimited() && ResolveHostPath(path, &hostPath)) {
      std::lock_guard<std::mutex> guard(mutex_);
      const Disk* disk = DiskOf(hostPath);
      if (disk && !disk->hostFolder.empty()) {
        *serial = 0x5D15C000u + static_cast<uint32_t>(disk - disks_.data());
        return true;
      }
    }
    return EnvWrapper::GetVolumeSerial(path, serial);
  }

  bool SyncDirectory(const std::string& path) override {
    if (powerOff_) return true;
    if (failSyncs_) {
      ++faults_;
      return false;
    }
    return EnvWrapper::SyncDirectory(path);
  }

  SettingsStore* Settings() override {
    if (!failSettings_) return EnvWrapper::Settings();
    ++faults_;
    std::lock_guard<std::mutex> guard(mutex_);
    // A database in a folder that cannot be made never opens.
    if (!unavailableSettings_)
      unavailableSettings_ =
          std::make_unique<SettingsStore>("/proc/self/dvrstore-unavailable/settings.db");
    return unavailableSettings_.get();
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
  bool GetFileStamp(const std::string& path, FileStamp* stamp) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (failOpen_ && failOpen_(path)) return false;
    }
    return EnvWrapper::GetFileStamp(path, stamp);
  }
  bool GetSpaceUsed(const std::string& path, uint64_t* bytes) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (failOpen_ && failOpen_(path)) return false;
    }
    return EnvWrapper::GetSpaceUsed(path, bytes);
  }

  bool FindFiles(const std::string& pattern, std::vector<FindData>* out) override {
    ++counters_.listings;
    if (!EnvWrapper::FindFiles(pattern, out)) return false;
    if (!DiskLimited()) return true;
    std::string folder;
    const size_t cut = pattern.find_last_of("\\/");
    if (cut == std::string::npos || !ResolveHostPath(pattern.substr(0, cut), &folder)) return true;
    for (FindData& entry : *out) AllocatedOnDisk(folder + "/" + entry.name, &entry);
    return true;
  }
  bool GetFileInfo(const std::string& path, FindData* out) override {
    if (!EnvWrapper::GetFileInfo(path, out)) return false;
    std::string hostPath;
    if (DiskLimited() && ResolveHostPath(path, &hostPath)) AllocatedOnDisk(hostPath, out);
    return true;
  }
  bool FindFileNames(const std::string& pattern, std::vector<FindData>* out) override {
    ++counters_.listings;
    return EnvWrapper::FindFileNames(pattern, out);
  }

  void ShowMessage(const std::string& text) override {
    std::lock_guard<std::mutex> guard(mutex_);
    lastMessage_ = text;
    ++messages_;
  }

 private:
  using ReadHook = std::function<void(const std::string& path)>;

  // One write (bytes at offset) or, with a length of 0 or more, a length change.
  struct Change {
    int64_t offset;
    std::string bytes;
    int64_t length = -1;
  };
  struct Tracked {
    std::string durable;          // what the file held when last made durable
    std::vector<Change> pending;  // what was done to it since
  };

  static void Apply(const Change& change, std::string* image) {
    if (change.length >= 0) {
      image->resize(static_cast<size_t>(change.length), '\0');
      return;
    }
    const size_t end = static_cast<size_t>(change.offset) + change.bytes.size();
    if (image->size() < end) image->resize(end, '\0');
    std::copy(change.bytes.begin(), change.bytes.end(),
              image->begin() + static_cast<std::ptrdiff_t>(change.offset));
  }

  // Starts tracking a file with what it holds now.
  void StartTracking(const std::string& hostPath) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (tracked_.count(hostPath)) return;
    }
    Tracked file;
    OpenMode mode;
    if (std::unique_ptr<File> in = target()->OpenFile(hostPath, mode, nullptr)) {
      file.durable.resize(static_cast<size_t>(in->Length()));
      file.durable.resize(in->Read(file.durable.data(), file.durable.size()));
    }
    std::lock_guard<std::mutex> guard(mutex_);
    tracked_.emplace(hostPath, std::move(file));
  }
  void Track(const std::string& hostPath, Change change) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = tracked_.find(hostPath);
    if (it != tracked_.end()) it->second.pending.push_back(std::move(change));
  }
  void MadeDurable(const std::string& hostPath) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = tracked_.find(hostPath);
    if (it == tracked_.end()) return;
    for (const Change& change : it->second.pending) Apply(change, &it->second.durable);
    it->second.pending.clear();
  }

  // Numbers a write: false when the power is off (now or from this write on); else *error is
  // the error the write fails with, 0 for none, and *first tells whether it is the first write
  // that fails.
  bool BeforeWrite(int* error, bool* first) {
    std::lock_guard<std::mutex> guard(mutex_);
    *error = 0;
    if (powerOff_) return false;
    ++writesSeen_;
    ++cutWritesSeen_;
    if (cutAt_ > 0 && cutWritesSeen_ >= cutAt_) {
      powerOff_ = true;
      return false;
    }
    if (failWriteAt_ > 0 &&
        (writesSeen_ == failWriteAt_ || (stickyWriteFault_ && writesSeen_ > failWriteAt_))) {
      *error = writeError_;
      *first = writesSeen_ == failWriteAt_;
      ++faults_;
    }
    return true;
  }
  bool DiskLimited() {
    std::lock_guard<std::mutex> guard(mutex_);
    return !disks_.empty();
  }
  // Called under mutex_: the disk of a file, the one of the longest folder that holds it; null
  // when it lies on none.
  struct Disk;
  Disk* DiskOf(const std::string& hostPath) {
    Disk* found = nullptr;
    for (Disk& disk : disks_) {
      const std::string& folder = disk.hostFolder;
      const bool holds =
          folder.empty() || (hostPath.compare(0, folder.size(), folder) == 0 &&
                             (hostPath.size() == folder.size() || hostPath[folder.size()] == '/'));
      if (holds && (!found || folder.size() > found->hostFolder.size())) found = &disk;
    }
    return found;
  }
  // A file met for the first time on a limited disk takes the blocks of its `length`.
  void SeeOnDisk(const std::string& hostPath, int64_t length) {
    std::lock_guard<std::mutex> guard(mutex_);
    Disk* disk = DiskOf(hostPath);
    if (!disk) return;
    auto [it, added] = diskFiles_.try_emplace(hostPath);
    if (!added) {
      if (length == 0) CutOnDisk(disk, &it->second, 0);
      return;
    }
    const uint64_t blocks = (static_cast<uint64_t>(length) + kDiskBlock - 1) / kDiskBlock;
    for (uint64_t b = 0; b < blocks; ++b) it->second.insert(b);
    disk->blocksUsed += blocks;
  }
  // Takes the blocks a write of n bytes at `offset` touches; false (nothing taken) when they are
  // more than are free.
  bool TakeOnDisk(const std::string& hostPath, int64_t offset, size_t n) {
    std::lock_guard<std::mutex> guard(mutex_);
    Disk* disk = DiskOf(hostPath);
    if (!disk || n == 0) return true;
    std::set<uint64_t>& blocks = diskFiles_[hostPath];
    const uint64_t first = static_cast<uint64_t>(offset) / kDiskBlock;
    const uint64_t last = (static_cast<uint64_t>(offset) + n - 1) / kDiskBlock;
    uint64_t needed = 0;
    for (uint64_t b = first; b <= last; ++b) needed += blocks.count(b) ? 0 : 1;
    if ((disk->blocksUsed + needed) * kDiskBlock > disk->capacity) {
      ++faults_;
      return false;
    }
    for (uint64_t b = first; b <= last; ++b) blocks.insert(b);
    disk->blocksUsed += needed;
    return true;
  }
  void CutOnDisk(Disk* disk, std::set<uint64_t>* blocks, int64_t length) {
    const uint64_t keep = (static_cast<uint64_t>(length) + kDiskBlock - 1) / kDiskBlock;
    auto from = blocks->lower_bound(keep);
    disk->blocksUsed -= static_cast<uint64_t>(std::distance(from, blocks->end()));
    blocks->erase(from, blocks->end());
  }
  void CutOnDisk(const std::string& hostPath, int64_t length) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = diskFiles_.find(hostPath);
    Disk* disk = DiskOf(hostPath);
    if (it != diskFiles_.end() && disk) CutOnDisk(disk, &it->second, length);
  }
  // The blocks a limited disk holds of a file this Env has met.
  void AllocatedOnDisk(const std::string& hostPath, FindData* entry) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = diskFiles_.find(hostPath);
    if (it != diskFiles_.end()) entry->allocated = it->second.size() * kDiskBlock;
  }
  // Called under mutex_.
  void DropFromDisk(const std::string& hostPath) {
    auto it = diskFiles_.find(hostPath);
    if (it == diskFiles_.end()) return;
    if (Disk* disk = DiskOf(hostPath)) disk->blocksUsed -= it->second.size();
    diskFiles_.erase(it);
  }

  // Numbers a flush: false when the power is off (now or from this flush on).
  bool BeforeSync() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (powerOff_) return false;
    ++cutSyncsSeen_;
    if (cutAtSync_ > 0 && cutSyncsSeen_ >= cutAtSync_) {
      powerOff_ = true;
      return false;
    }
    return true;
  }
  // True when this read is the one to come short.
  bool ShortRead() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++readsSeen_;
    if (shortReadAt_ <= 0 || readsSeen_ != shortReadAt_) return false;
    ++faults_;
    return true;
  }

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
    WatchedFile(std::unique_ptr<File> file, FaultInjectionEnv* env, std::string hostPath)
        : FileWrapper(std::move(file)), env_(env), hostPath_(std::move(hostPath)) {}
    size_t Read(void* buffer, size_t n) override {
      env_->BeforeRead(path());
      if (env_->failReads_) throw CFileException("read", EIO, path());
      if (env_->ShortRead()) n /= 2;
      size_t got = target()->Read(buffer, n);
      ++env_->counters_.reads;
      env_->counters_.bytesRead += static_cast<int64_t>(got);
      return got;
    }
    void FailWrites(int error) { failWrites_ = error; }
    void Write(const void* buffer, size_t n) override {
      if (failWrites_ != 0) {
        ++env_->faults_;
        throw CFileException("write", failWrites_, path());
      }
      int fault = 0;
      bool first = false;
      if (!env_->BeforeWrite(&fault, &first)) return;  // the power is off
      if (fault != 0) {
        // The disk fills up in the middle of the first write that fails.
        if (fault == ENOSPC && first) Put(buffer, n / 2);
        throw CFileException("write", fault, path());
      }
      int64_t budget = env_->writeBudget_.load();
      if (budget >= 0) {
        if (static_cast<int64_t>(n) > budget) {
          env_->writeBudget_ = 0;
          throw CFileException("write", ENOSPC, path());
        }
        env_->writeBudget_ -= static_cast<int64_t>(n);
      }
      if (!hostPath_.empty() && !env_->TakeOnDisk(hostPath_, target()->Tell(), n))
        throw CFileException("write", ENOSPC, path());
      Put(buffer, n);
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
    void SetLength(int64_t length) override {
      if (env_->powerOff_) return;
      target()->SetLength(length);
      if (!hostPath_.empty()) env_->Track(hostPath_, Change{0, {}, length});
      if (!hostPath_.empty()) env_->CutOnDisk(hostPath_, length);
    }
    void Flush() override {
      if (!env_->BeforeSync()) return;
      ++env_->counters_.flushes;
      if (env_->failSyncs_) {
        ++env_->faults_;
        throw CFileException("flush", EIO, path());
      }
      target()->Flush();
      if (!hostPath_.empty()) env_->MadeDurable(hostPath_);
    }

   private:
    // Writes through, remembering the write for a power cut when the file is tracked.
    void Put(const void* buffer, size_t n) {
      const int64_t at = hostPath_.empty() ? 0 : target()->Tell();
      target()->Write(buffer, n);
      if (!hostPath_.empty())
        env_->Track(hostPath_, Change{at, std::string(static_cast<const char*>(buffer), n)});
    }

    FaultInjectionEnv* env_;
    std::string hostPath_;  // set while the file is tracked for power cuts or the disk limited
    int failWrites_ = 0;    // the error every write fails with; 0 for none
  };

  Counters counters_;
  std::mutex mutex_;
  std::function<bool(const std::string&)> failOpen_;
  std::function<bool(const std::string&)> failWritesTo_;
  int failWritesToError_ = 0;
  std::shared_ptr<const ReadHook> onRead_;
  std::atomic<int64_t> writeBudget_{-1};
  std::atomic<bool> failReads_{false};
  std::atomic<bool> failWriteOpens_{false};
  std::string lastMessage_;
  std::atomic<int64_t> messages_{0};

  // Disk faults and power cuts; the numbers are guarded by mutex_.
  int64_t writesSeen_ = 0;
  int64_t failWriteAt_ = 0;
  int writeError_ = 0;
  bool stickyWriteFault_ = false;
  int64_t readsSeen_ = 0;
  int64_t shortReadAt_ = 0;
  std::atomic<bool> failSyncs_{false};
  std::atomic<bool> failRenames_{false};
  std::atomic<bool> failSettings_{false};
  std::atomic<int64_t> faults_{0};
  std::unique_ptr<SettingsStore> unavailableSettings_;
  std::atomic<bool> tracking_{false};
  int64_t cutWritesSeen_ = 0;
  int64_t cutAt_ = 0;
  int64_t cutSyncsSeen_ = 0;
  int64_t cutAtSync_ = 0;
  std::atomic<bool> powerOff_{false};
  std::map<std::string, Tracked> tracked_;
  struct Disk {
    std::string hostFolder;  // the folder it holds; empty for all that no other holds
    uint64_t capacity;
    uint64_t blocksUsed;
  };
  std::vector<Disk> disks_;                              // guarded by mutex_
  std::map<std::string, std::set<uint64_t>> diskFiles_;  // by host path, the blocks taken
};

}  // namespace dvr
