// Playback at the site: the site local search stepping forward through a box, frame by frame
// with the payloads, against a plain sequential read(2) of the same .box bytes; and stepping
// backward from key frame to key frame against a pread(2) of each key frame's record and payload.
#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "Store.h"
#include "Workloads.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/IndexManager.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "playback/RCSiteLocalSearch.h"

namespace bench {

namespace {

constexpr int32_t kFirstTime = 1700000000;
constexpr int kCameras = 4;
// Counted over the records of all cameras together: StepBackPread goes back 30 records at a time
// and expects a key frame at each stop.
constexpr int kKeyEvery = 30;
// A first-frame search through the Time index, examining the event's own record.
constexpr int32_t kFirstFlags = CBoxManagerReader::kMoveForward |
                                CReadController::kMoveSearchFirst |
                                CReadController::kMoveIndexMode | CBoxManagerReader::kMoveTestStart;

// Serves both directions, chosen by backward_. The library's position lives in search_, the
// baseline's in readFd_ or key_, so the sides don't disturb each other. A side that reaches the
// end of the data starts over, which lets Run take any number of units.
class PlaybackFixture : public Fixture {
 public:
  PlaybackFixture(const Params& params, uint32_t frameSize, int64_t frames, bool backward)
      : store_(params.dir), frameSize_(frameSize), frames_(frames), backward_(backward) {
    if (!DataReady(params.dir)) {
      CIndexManager::Create(store_.folder() + "\\", store_.site(), 0, 44 + 48 * 1000, 44 + 48 * 100,
                            store_.env());
      WriteBox(store_, 1, frames, frameSize, kCameras, kKeyEvery, kFirstTime);
      MarkDataReady(params.dir);
    }
    // Built in every process, after the box exists, so that the gathering can find it; only the
    // files are kept between probes.
    catalogue_ = std::make_unique<CConstitutionData>(store_.env());
    total_ = std::make_unique<CTotalIndexManager>(store_.env());
    GUID site = store_.site();
    if (catalogue_->GatheringInformation(&site, "", "", "", total_.get(), 0, nullptr, nullptr) !=
        rc::kOk)
      throw std::runtime_error("gathering");
    tagBOX_FRAMEID first{kFirstTime, 0, 0, 0};
    // The search in StandOnFirst goes through the Time index, so the box's first frame needs an
    // entry there.
    total_->AddIndex("C:\\", 1, first, 1, kIndexKindTime);
    search_ = std::make_unique<CRCSiteLocalSearch>(store_.env());
    search_->Create(catalogue_.get(), total_.get());
    search_->SetCameraSelect(-1);
    search_->SetSensorSelect(-1);
    boxPath_ = store_.HostBoxBase(1) + ".box";
    indexPath_ = store_.HostBoxBase(1) + ".bix";
    buffer_.resize(frameSize + sizeof(tagBOX_INDEX));
  }

  // Each round starts from the same place, found untimed: the first frame going forward, the
  // last record going backward.
  void Before(int side) override {
    if (side == 0) {
      backward_ ? StandOnLast() : StandOnFirst();
      return;
    }
    // Reopening puts the read loop back at the first payload, and key_ = -1 sends the backward
    // loop to the last key frame.
    if (readFd_ >= 0) ::close(readFd_);
    readFd_ = OpenAt(boxPath_, kBoxFrameHeaderSize);
    key_ = -1;
  }

  void Run(int side, int64_t units) override {
    if (backward_) return side == 0 ? StepBackLibrary(units) : StepBackPread(units);
    side == 0 ? PlayLibrary(units) : PlayRead(units);
  }

 private:
  // Moves and drops the frame the move gave; false at the end (or start) of the catalogue.
  bool Move(int32_t flags) {
    // The frame belongs to the caller. It stays null when the move gives none, and deleting null
    // does nothing.
    CZFrame* frame = nullptr;
    const int32_t result = search_->MoveFrame(flags, kFirstTime, 0, nullptr, &frame);
    delete frame;
    if (result == rc::kOk) return true;
    // Running out of frames is an expected end and lets the caller start over; any other code
    // stops the benchmark.
    if (result == rc::kNoNext || result == rc::kNoPrevious) return false;
    throw std::runtime_error("MoveFrame " + std::to_string(result));
  }

  void StandOnFirst() {
    // Loads the frame as well, so frame 0 is already consumed when the timed steps begin.
    Move(kFirstFlags | CBoxManagerReader::kMoveLoadFrame);
    playing_ = true;
  }

  void PlayLibrary(int64_t units) {
    constexpr int32_t kNext = CBoxManagerReader::kMoveForward | CBoxManagerReader::kMoveLoadFrame;
    for (int64_t i = 0; i < units; ++i) {
      // The move that ran off the end counted as a unit without a frame; the next unit stands on
      // the first frame again and then moves on.
      if (!playing_) StandOnFirst();
      playing_ = Move(kNext);
    }
  }

  void PlayRead(int64_t units) {
    for (int64_t i = 0; i < units; ++i) {
      const ssize_t got = ::read(readFd_, buffer_.data(), frameSize_);
      // A short read marks the end of the file; this unit delivers no full payload and the next
      // starts at the first one.
      if (got != static_cast<ssize_t>(frameSize_)) {
        ::close(readFd_);
        readFd_ = OpenAt(boxPath_, kBoxFrameHeaderSize);
      }
    }
  }

  // Takes two moves: the first-frame search places the search in the catalogue, then the second
  // goes to the last record. Neither asks for a payload, so the first timed step does the first
  // load.
  void StandOnLast() {
    Move(kFirstFlags);
    Move(CBoxManagerReader::kMoveFromLast | CBoxManagerReader::kMoveBackward |
         CBoxManagerReader::kMoveTestStart);
    stepping_ = true;
  }

  void StepBackLibrary(int64_t units) {
    constexpr int32_t kBack = CBoxManagerReader::kMoveBackward | CBoxManagerReader::kMoveLoadFrame |
                              CBoxManagerReader::kMoveKeyFrame;
    for (int64_t i = 0; i < units; ++i) {
      if (!stepping_) StandOnLast();
      stepping_ = Move(kBack);
    }
  }

  void StepBackPread(int64_t units) {
    // Opened on first use and kept for all rounds. pread takes its own offset, so these
    // descriptors need no reset in Before.
    if (indexFd_ < 0) {
      indexFd_ = OpenAt(indexPath_, 0);
      dataFd_ = OpenAt(boxPath_, 0);
    }
    // The baseline reads what the library hands out: the key frames from the last one back.
    for (int64_t i = 0; i < units; ++i) {
      // Rounds the last record number down to a key frame: of 16384 frames the last is 16383, and
      // 16383 / 30 * 30 = 16380. After record 0 key_ becomes -30, and the walk starts again from
      // there.
      if (key_ < 0) key_ = (frames_ - 1) / kKeyEvery * kKeyEvery;
      tagBOX_INDEX record;
      ::pread(indexFd_, &record, sizeof(record), BoxRecordOffset(key_));
      ::pread(dataFd_, buffer_.data(), record.dwDataSize, record.dwDataOffset);
      // Guards the comparison: if the box were laid out with another key interval, the two sides
      // would read different frames.
      if (record.byKeyFrame != 1) throw std::runtime_error("not a key frame");
      key_ -= kKeyEvery;
    }
  }

  static int OpenAt(const std::string& path, off_t offset) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("open " + path);
    ::lseek(fd, offset, SEEK_SET);
    return fd;
  }

  Store store_;
  uint32_t frameSize_;
  int64_t frames_;
  bool backward_;
  // Declared before search_, which holds on to raw pointers to both: members are destroyed in
  // reverse order, so search_ goes first.
  std::unique_ptr<CConstitutionData> catalogue_;
  std::unique_ptr<CTotalIndexManager> total_;
  std::unique_ptr<CRCSiteLocalSearch> search_;
  std::string boxPath_, indexPath_;
  std::vector<uint8_t> buffer_;
  bool playing_ = false;
  bool stepping_ = false;
  int readFd_ = -1, indexFd_ = -1, dataFd_ = -1;
  // Zero-based number of the record to read next; negative means start from the last key frame.
  int64_t key_ = -1;
};

Case PlayCase(uint32_t frameSize, int64_t bytes, const char* id, const char* label) {
  Case c;
  c.id = id;
  c.name = std::string("playback forward, ") + label + " frames, " + std::to_string(bytes >> 20) +
           " MiB box";
  c.unit = "frame";
  c.library = "CRCSiteLocalSearch::MoveFrame forward + payload";
  c.baselines = {"sequential read(2) of the .box"};
  c.goals = {0.8};
  const int64_t frames = bytes / frameSize;
  // One less than the box holds, because Before has already taken frame 0. A 256 MiB box of 64 KiB
  // frames has 4096, so 4095 steps end exactly on the last one without starting over.
  c.units = frames - 1;
  c.probeUnits = 300;
  c.make = [frameSize, frames](const Params& p) {
    return std::make_unique<PlaybackFixture>(p, frameSize, frames, false);
  };
  return c;
}

}  // namespace

std::vector<Case> PlaybackCases(bool quick) {
  const int64_t big = quick ? (256ll << 20) : (1100ll << 20);
  std::vector<Case> cases = {PlayCase(65536, big, "play64", "64 KiB"),
                             PlayCase(16384, 256ll << 20, "play16", "16 KiB")};
  Case back;
  back.id = "keyback";
  back.name = "backward key-frame step, 16 KiB frames, key every 30";
  back.unit = "step";
  back.library = "CRCSiteLocalSearch::MoveFrame backward, key frames + payload";
  back.baselines = {"pread(2) of the key frame's record and payload"};
  // Allows a step to take twice the time of the two preads.
  back.goals = {0.5};
  // The shift by 14 divides by the 16 KiB frame size: 256 MiB gives 16384 frames, 64 MiB gives
  // 4096.
  const int64_t frames = (quick ? 64ll : 256ll) << 20 >> 14;
  // Stays short of the box's start: 16384 / 30 - 1 = 545 steps go from record 16380 down to record
  // 60, so no timed round has to start over.
  back.units = frames / kKeyEvery - 1;
  back.probeUnits = 100;
  back.make = [frames](const Params& p) {
    return std::make_unique<PlaybackFixture>(p, 16384, frames, true);
  };
  cases.push_back(back);
  return cases;
}

}  // namespace bench
