// The crash test's checker: run in a fresh process after each kill, it looks at the site as a
// restarted recorder or a viewer would find it and compares it with the journal. It gathers the
// catalogue, opens every catalogued box and reads its records, and plays the catalogue back with
// the site's read controller: forward from the first frame the Time index gives to the end, and
// backward from the last one to the start. Every frame a completed header write counted must be
// in its box as recorded (with the identity and payload digest of its journal frame line), and
// on each walk that passes its place; every Time event must name a catalogued box.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalogue/ConstitutionData.h"
#include "crash/CrashSite.h"
#include "crash/JournalReader.h"
#include "eventindex/TotalIndexManager.h"
#include "outside/ZFrame.h"
#include "platform/Env.h"
#include "playback/RCSiteLocalSearch.h"

namespace crashtest {

struct CheckFigures {
  int boxes = 0;         // catalogued boxes
  int refused = 0;       // catalogued boxes the reader would not open
  uint64_t checked = 0;  // counted frames looked for
  uint64_t lost = 0;     // counted frames missing from their box or from a walk that passed them
  uint64_t corrupt = 0;  // frames handed out whose record or payload is not the recorded one
  std::vector<std::string> failures;  // one line each
};

// Counts the box index files opened through it and refuses to open more than a limit: one move of
// a read controller loads each catalogued box at most once, so a move that goes round the
// catalogue without end is stopped (its box load fails) instead of hanging the check.
class BoxOpenLimit : public dvr::EnvWrapper {
 public:
  BoxOpenLimit() : EnvWrapper(dvr::Env::Default()) {}
  std::unique_ptr<dvr::File> OpenFile(const std::string& path, const dvr::OpenMode& mode,
                                      int* error) override;
  // Allows `limit` more box opens.
  void Allow(uint64_t limit);
  bool exceeded() const { return exceeded_; }

 private:
  uint64_t opens_ = 0;
  uint64_t limit_ = UINT64_MAX;
  bool exceeded_ = false;
};

// The site a check looks at.
struct CheckedSite {
  GUID site{};
  // The most Time events a ring holds (a bound on the first-frame searches).
  int timeRingEntries = 65536;
};

// The site the recorder made in `folder` (drives C and D under it): the site whose data folder is
// on a drive, the nil site when none is.
CheckedSite RecordedSite(const std::string& folder);

class Checker {
 public:
  // `folder` is the test's host folder, which holds the journal.
  Checker(const std::string& folder, CheckedSite site);
  CheckFigures Run();

 private:
  using FrameSet = std::set<uint64_t>;  // FrameKey(box id, record index)

  // A playback walk: the recorded frames it handed out and the place, in catalogue order, of
  // the first one.
  struct Walk {
    FrameSet frames;
    bool started = false;
    uint64_t start = 0;   // PlaceOf the first frame
    int32_t lastBox = 0;  // box id of the last frame handed out
  };

  bool GatherAsTheRecorderWould();
  void ReadEveryBox();
  void ReadBox(const tagBOX_INFORMATION& record);
  Walk PlayBack(int32_t direction);
  bool FindFirstFrame(CRCSiteLocalSearch& controller, int32_t direction, Walk* walk);
  void WalkToTheEnd(CRCSiteLocalSearch& controller, int32_t direction, Walk* walk);
  uint64_t OpensPerMove() const;
  bool MoveStayedInBounds(const char* where, int32_t box);
  void TakeFrame(CRCSiteLocalSearch& controller, CZFrame* frame, const char* where, Walk* walk);
  bool IsRecordedFrame(const CZFrame& frame, int32_t boxId, uint32_t* k, std::string* why) const;
  bool IsJournaledFrame(const CZFrame& frame, int32_t boxId, uint32_t k, std::string* why) const;
  bool IsFrameInFlight(int32_t boxId, uint32_t k) const;
  // The place of a frame in catalogue order: its box's catalogue position, then its index.
  uint64_t PlaceOf(int32_t boxId, uint32_t k) const;
  void CompareWithJournal();
  void Fail(std::string text);

  std::string folder_;
  CheckedSite site_;
  JournalFacts journal_;
  BoxOpenLimit boxOpens_;
  CConstitutionData catalogue_;
  CTotalIndexManager indexes_;
  CheckFigures figures_;
  std::set<std::string> failureTexts_;

  std::map<int32_t, int> positionOf_;   // header box id -> catalogue position of its first box
  std::map<int32_t, int> boxesWithId_;  // header box id -> catalogued boxes whose header names it
  uint64_t catalogueRecords_ = 0;       // records of all catalogued boxes, as their readers count
  FrameSet inBoxes_;                    // recorded frames read from the boxes by record index
  Walk forward_;
  Walk backward_;
};

}  // namespace crashtest
