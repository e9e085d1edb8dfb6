// The recording a command works on: the Env made from --home, --drives and the environment, the
// site whose boxes it holds, and that site's data folder on each drive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/BoxLayout.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "format/LocalTimeInfo.h"
#include "platform/Env.h"
#include "platform/Types.h"

namespace tool {

// What every command takes besides the environment.
struct StoreOptions {
  std::string home;    // --home: the store's folder (drive C:, settings, watermark key)
  std::string drives;  // --drives: a drive map in the DVRSTORE_DRIVES form
};

// What a command does with its store.
enum class StoreUse {
  // Reads only: the home and the drives' folders must exist, nothing is made or changed there,
  // and the settings and event index rings are opened read-only, so that a user who may only
  // read the store reads it.
  kReading,
  // Records: a new home, its drive C: and its settings are made when missing.
  kRecording,
};

class Store {
 public:
  // Opens the store that the options and the environment name: --drives, else DVRSTORE_DRIVES,
  // else one fixed drive C: in <home>/C; with --home (a relative one taken from the current
  // folder) the settings are <home>/settings.db, else DVRSTORE_SETTINGS or the default home's.
  // Fails on a malformed map, a mapped folder that is missing, a home that is missing when
  // reading, and settings that cannot be opened (for reading: that are there and cannot be read),
  // naming the folder or file.
  // Everything the store does goes through its own Env (env()), never the process's default Env,
  // so that several stores live side by side in one process.
  // The store's time base is its recorder's: its Env carries the GMT correction with which its
  // GMT times convert to the instants the recorder meant (see UseRecorderTimeBase). A clock
  // description in the settings that is damaged is told to `notice` as one line, when it is set.
  explicit Store(const StoreOptions& options, StoreUse use = StoreUse::kRecording,
                 const std::function<void(const std::string& line)>& notice = nullptr);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The store's Env: its drives, its settings and its GMT correction (Env::GmtCorrection).
  dvr::Env* env() const { return routed_ ? routed_ : timeBase_ ? timeBase_.get() : env_.get(); }
  // From now on the store works through `env` (not owned; it must outlive the store), an Env
  // over env() that watches or changes what the store does (tests).
  void RouteThrough(dvr::Env* env);
  // A one-line account of the drives ("C: /srv/dvr/disk1, D: /srv/dvr/disk2").
  std::string DescribeDrives() const;

  // The site recorded here: the identity kept in the settings, else the one site whose data
  // folder is on a drive. Fails when there is no recording.
  GUID Site();
  // The same, but makes a new identity and keeps it when there is none yet (a first recording),
  // and keeps the recorder's clock description (KeepRecorderClock).
  GUID SiteForRecording();

  // The clock description of the recorder that began the store, kept in its settings; empty
  // when none is kept (a store from before descriptions were kept, or settings from elsewhere)
  // or when the kept one is damaged (then *damaged, when not null, is true).
  std::optional<tagLOCAL_TIME_INFO> RecorderClock(bool* damaged = nullptr) const;
  // The recorder's standard offset east of UTC in seconds, from its clock description; empty
  // without a sound description.
  std::optional<int32_t> RecorderOffset() const;
  // Keeps this host's clock description unless the store keeps one already: every time of a
  // store stays in the time base of the recorder that began it, wherever it is resumed.
  void KeepRecorderClock();

  // The fixed drives, ascending: where a recorder makes its boxes.
  std::vector<char> RecordingDrives() const;
  // "C:\ZRV\{SUID}" for the site.
  std::string DataFolder(char drive);

  // Gathers the site's catalogue and event index rings over every drive as a viewer does (the
  // box lists are trusted, nothing is written; a reading store opens the rings read-only). Fails
  // on anything but a sound gathering; an empty recording fails with "no box is
  // recorded".
  void GatherForViewing(CConstitutionData* catalogue, CTotalIndexManager* indexes);
  // The same, giving the library's result code instead of failing: 2401 (rc::kNoBox) also for a
  // store with no recording yet.
  int32_t GatherForViewingResult(CConstitutionData* catalogue, CTotalIndexManager* indexes);

  // What the store holds now: the space its box files take on every drive, and how many boxes
  // there are.
  uint64_t BoxSpaceUsed(int* boxes);

  // The first and last frame seconds (GMT) over every box of the recording. Fails when
  // no box holds a frame.
  void RecordedSpan(int32_t* first, int32_t* last);

  // The box layout kept in the settings; false when there is none (a store no recording has
  // started yet, one from before layouts were kept, or values that are not numbers).
  bool StoredLayout(BoxLayout* layout);
  // Keeps the layout in the settings. Fails when they cannot be written.
  void KeepLayout(const BoxLayout& layout);

  // Fails naming the settings when a write to them failed since the store was opened:
  // the write position, the box count or the box lists' state kept there may then be stale (the
  // next gathering scans the folders when the lists are not known to be current).
  void ExpectSettingsKept();

  // Takes the recorder's lock over the drives (one lock file per recording drive): a second
  // recorder on the same drives is refused naming the lock that is held.
  std::vector<std::unique_ptr<dvr::FileLock>> LockForRecording();

 private:
  bool FindSite(GUID* site);
  int32_t GatherSite(GUID site, CConstitutionData* catalogue, CTotalIndexManager* indexes);
  [[noreturn]] void FailKeeping(const std::string& what);
  // Stored GMT times are the recorder's local time minus its standard offset. Gives the store's
  // Env the correction of this host's standard offset minus the recorder's, so that the
  // library's conversions and calendar queries and TimeText, given that Env, turn a stored time
  // into the instant it names and a local time typed here into the recorder's GMT time; the
  // process's correction (CZUtil::m_lZRVGMTDiffTime) is left alone. Without a description, the
  // recorder is taken to be in this host's zone. A damaged description is told to `notice`.
  void UseRecorderTimeBase(const std::function<void(const std::string& line)>& notice);

  StoreUse use_;
  std::unique_ptr<dvr::Env> env_;       // the operating system, on the store's drives and settings
  std::unique_ptr<dvr::Env> timeBase_;  // env_ with the recorder's GMT correction
  dvr::Env* routed_ = nullptr;
  bool haveSite_ = false;
  GUID site_{};
};

}  // namespace tool
