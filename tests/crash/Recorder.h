// The crash test's recorder: records four cameras into boxes on the drives C: and D: the way a
// recorder application drives the library, until it is killed, and reports to the journal what
// the disk holds for certain. Started again after a kill, it resumes where the disk says it was.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "box/BoxManagerWriter.h"
#include "catalogue/ConstitutionData.h"
#include "crash/Journal.h"
#include "eventindex/TotalIndexManager.h"

namespace crashtest {

// The recorder's clock: frame times only ever grow, also across kills. A run takes its times
// from a lease kept in a file of its own; the lease is moved on (by an atomic rename) before a
// time beyond it is used, so a restarted recorder starts above every time used before.
class LeasedClock {
 public:
  explicit LeasedClock(std::string path) : path_(std::move(path)) {}
  // Reads the lease and takes the next span of times.
  void Start();
  // The next second; every call gives a later one.
  int32_t NextSecond();

 private:
  void StoreLease(int32_t end);

  std::string path_;
  int32_t now_ = 0;
  int32_t leaseEnd_ = 0;
};

class Recorder {
 public:
  // `folder` is the test's host folder (journal and lease); `seed` drives the recorder's choices
  // (how often the header is written, when the box lists are saved).
  Recorder(const std::string& folder, uint32_t seed);

  // Prepares the data folders, gathers the catalogue, chooses the write box, calls `recording`
  // and records until the process is killed or `maxFrames` frames are written. A failure that a
  // recorder cannot go on from throws std::runtime_error naming the call and its result.
  void Run(uint64_t maxFrames, const std::function<void()>& recording);

 private:
  void PrepareDataFolders();
  static bool HasSoundIndexFiles(char drive);
  void StartRecording();
  bool ResumeStoredWriteBox();
  void RecordFrame();
  void WriteHeader();
  void ChangeBox();
  void SaveBoxLists();
  void OpenNewBox();
  std::string ReuseOldestBox(int32_t newId, char* drive);
  std::string AddNewBox(int32_t newId, char drive);
  char NextDrive();

  JournalWriter journal_;
  LeasedClock clock_;
  std::mt19937 random_;
  CConstitutionData catalogue_;
  CTotalIndexManager indexes_;
  CBoxManagerWriter writer_;

  int32_t boxId_ = 0;  // the box being written; 0 before the first
  char drive_ = 0;     // its drive
  uint32_t count_ = 0;
  int32_t second_ = 0;
  bool secondOpen_ = false;
  tagBOX_FRAMEID lastKey_{};
  uint32_t sinceHeader_ = 0;
  uint32_t headerEvery_ = 1;
};

}  // namespace crashtest
