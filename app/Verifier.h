// Checks a site's recording on every drive: walks the data folders "<drive>:\ZRV\<site>" and
// runs the library's checks of each box file pair (dvr::CheckBoxPair), each event index ring
// (dvr::RingCheck) and each box list file (dvr::CheckBoxList), and checks what only the whole
// recording tells: that no two boxes carry one box id, and that the box the settings name as
// the one being written is there.
//
// What a recording that runs, or one that was interrupted, leaves is told apart from damage:
// - Not counted yet: records beyond the count a box's header holds are not part of the box; the
//   check covers what the header counts and says how many it found beyond it. Events that name
//   records the write box's header does not count yet belong to the box that grows.
// - Leftovers of an interrupted recording: events that name records beyond the count of a box
//   that is no longer written, or records that a resumed recording wrote again (the record holds
//   a newer frame than its event); box lists that the settings mark as not current
//   ("updateboxlist" is not NO), which the recorder's next start saves anew.
// Neither is damage. Repair (verify --repair) removes the leftover and uncounted events and
// rebuilds a ring that cannot be read from the boxes; the files of boxes and lists stay.
//
// Files are read through the store's Env. Damaged files never crash the check nor size an
// allocation (the library's checks bound every count by the length of its file).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/StopRequest.h"
#include "box/BoxPairCheck.h"
#include "box/Findings.h"
#include "eventindex/RingCheck.h"
#include "platform/Env.h"
#include "platform/Types.h"

namespace tool {

// One finding: the file (its host path) and what was found there, naming the record or entry,
// the field and the value found.
struct Damage {
  std::string file;
  std::string what;
};

class Verifier {
 public:
  // The most damages listed for one file; the rest of that file's damages are summed up in one
  // more line.
  static constexpr int kMaxDamagesPerFile = dvr::Findings::kListedPerFile;

  // Called after each box with the boxes checked so far and the boxes there are.
  using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

  // Checks the data folders "<drive>:\ZRV\<site>" of `drives` through `env` (not owned). A drive
  // without the site's data folder is passed over.
  Verifier(dvr::Env* env, GUID site, std::vector<char> drives);
  ~Verifier();
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  // Runs every check once; the findings are kept in the accessors below. File errors while
  // reading are damages of that file, not failures of the run. `stop` is asked before each box,
  // ring and box list; when it asks, the check ends there (stopped()).
  void Run(const ProgressFn& progress = {}, const StopPredicate& stop = {});
  // The check ended early at a stop request: the findings cover only what was checked.
  bool stopped() const { return stopped_; }
  // The boxes checked: all of boxes() unless the check was stopped.
  int boxesChecked() const { return boxesChecked_; }

  // What was checked: boxes (file pairs, or a lone half of one), rings and box list files.
  int boxes() const { return boxes_; }
  int rings() const { return rings_; }
  int lists() const { return lists_; }

  // Every damage found, in the order of the folders and their files.
  const std::vector<Damage>& damages() const { return damages_; }
  bool sound() const { return damages_.empty(); }
  // The leftovers of an interrupted recording, one line per file and box.
  const std::vector<Damage>& leftovers() const { return leftovers_; }
  // What is not counted yet, one line per file and box.
  const std::vector<Damage>& uncounted() const { return uncounted_; }
  // Leftover events, box lists not current, records and events not counted yet, as counted.
  uint64_t leftoverEvents() const { return leftoverEvents_; }
  int staleLists() const { return staleLists_; }
  uint64_t uncountedRecords() const { return uncountedRecords_; }
  uint64_t uncountedEvents() const { return uncountedEvents_; }
  // False when no drive holds a data folder of the site.
  bool foundRecording() const { return !folders_.empty(); }
  // The box the settings name as the one being written ("CurrentWriteBox"); 0 for none.
  int32_t writeBox() const { return writeBox_; }

  // After a Run that was not stopped (a stopped one repairs nothing): makes anew each ring that is
  // missing or cannot be read, from the boxes of its folder (the damaged file is kept aside), and
  // each ring that holds leftover, uncounted or damaged events without them (kept aside when it
  // held damaged ones). The caller holds the recorder's lock. Returns one line per ring changed.
  // Fails when a ring cannot be written.
  std::vector<std::string> Repair();

 private:
  // A box pair of a data folder, and the box id its index header carries when that is whole.
  struct CheckedBox {
    dvr::BoxPair files;
    std::optional<int32_t> boxId;
  };

  // A ring that Repair makes anew or rewrites.
  struct RingToRepair {
    std::string folder;
    int kind = 0;
    dvr::RingFindings::State state = dvr::RingFindings::State::kSound;
    bool damagedEntries = false;  // some of the entries to drop are damaged
  };

  void ListFolder(const std::string& folder);
  void CheckBox(CheckedBox* box);
  void CheckDuplicateIds();
  void CheckWriteBox();
  void CheckRing(const std::string& folder, int kind);
  void CheckList(const std::string& folder);
  bool ListsAreCurrent();
  // The ring check over the boxes found, with the box being written.
  dvr::RingCheck RingChecker();
  // The index file of the box that carries `boxId`; empty when none does.
  std::string IndexPathOf(int32_t boxId);
  bool RefreshBoxIds();
  std::string RewriteRing(const RingToRepair& ring);
  // Appends the findings listed, and for a file with more, one line that counts the rest.
  void AddDamages(const dvr::Findings& found);
  Damage AsDamage(const dvr::Finding& finding) const;
  std::string HostPath(const std::string& path) const;

  dvr::Env* env_;
  GUID site_;
  std::vector<char> drives_;
  std::vector<std::string> folders_;
  std::vector<CheckedBox> boxFiles_;
  // Box id (from a whole .bix header) -> the .bix files that carry it.
  std::map<int32_t, std::vector<std::string>> boxesById_;
  // The box ids are read again (once per run) when an event names a box newer than all of them.
  bool refreshed_ = false;
  int32_t writeBox_ = 0;
  int boxes_ = 0;
  int boxesChecked_ = 0;
  bool stopped_ = false;
  int rings_ = 0;
  int lists_ = 0;
  std::vector<Damage> damages_;
  std::vector<Damage> leftovers_;
  std::vector<Damage> uncounted_;
  uint64_t leftoverEvents_ = 0;
  int staleLists_ = 0;
  uint64_t uncountedRecords_ = 0;
  uint64_t uncountedEvents_ = 0;
  std::vector<RingToRepair> ringsToRepair_;
};

}  // namespace tool
