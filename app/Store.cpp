/*
 * Opens a store for reading or recording and answers for its drives, site identity, clock, layout
 * and locks. The constructor turns the options into an Env, checks drives and settings, and then
 * sets the time base from the recorder's clock kept in the settings. The site identity is looked
 * up on first need, cached, and used to name the data folder on each drive. A reader must find an
 * existing store, while a recorder may make the home, the identity and the clock description.
 * Problems that the caller cannot work around end in Fail with a message for the operator.
 */
#include "app/Store.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/AppError.h"
#include "box/BoxManagerBase.h"
#include "format/ResultCodes.h"
#include "platform/DriveMap.h"
#include "platform/File.h"
#include "platform/Home.h"
#include "platform/SettingsStore.h"
#include "platform/Text.h"
#include "util/ZUtil.h"

namespace tool {

namespace {

// Where the tool keeps the identity of the site it records.
constexpr char kToolSettingsKey[] = "software\\dvrstore\\recorder";
constexpr char kSiteValue[] = "site";
// The recorder's clock description (tagLOCAL_TIME_INFO), its 16 bytes as 32 hex digits.
constexpr char kClockValue[] = "clock";
// Standard offsets of the world's zones lie between these, in seconds east of UTC.
constexpr int32_t kWestmostOffset = -12 * 3600;
// Both limits are inclusive: offsets from -43200 to 50400 seconds are accepted.
constexpr int32_t kEastmostOffset = 14 * 3600;
// The lock file lies at the root of each recording drive, outside the site's folder, so one lock
// covers the drive whatever site is recorded.
constexpr char kLockFileName[] = "recorder.lock";
// The two halves of the stored layout; StoredLayout reports a layout only when both can be read.
constexpr char kBoxesValue[] = "boxes";
constexpr char kBoxSizeValue[] = "boxsize";

// A whole number of up to 12 digits; false for anything else.
bool ReadNumber(const std::string& text, uint64_t* value) {
  // The limit of 12 digits also keeps std::stoull from throwing on overflow. A value that is not
  // in the settings arrives as empty text and is refused here too.
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *value = std::stoull(text);
  return true;
}

// A home named relative to the current folder, as an absolute host path without a trailing "/".
std::string AbsoluteHome(const std::string& home) {
  std::error_code ec;
  // Normalising works on the text alone and keeps a final "/", so "data/" needs the trimming
  // below, while the root "/" stays whole. Without the trimming, the paths built by appending
  // "/settings.db" would hold a double slash.
  std::string path = std::filesystem::absolute(home, ec).lexically_normal().string();
  if (ec) FailInput(AppError::Cause::kWork, AppError::Input::kHome, home, ": " + ec.message());
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A reader finds the store it is told of (`what`, the caller's `input`), and makes none where
// there is none.
void RequireFolder(const std::string& path, const std::string& what, AppError::Input input) {
  // With the error code overload, a folder that cannot be examined counts as missing instead of
  // throwing.
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec))
    FailInput(AppError::Cause::kWork, input, what,
              ": no store there (the folder " + path + " does not exist)");
}

// A variable that is set but empty counts as not set.
bool DrivesFromEnvironment() {
  const char* drives = std::getenv("DVRSTORE_DRIVES");
  return drives && *drives;
}

// Settles which source wins. The environment gives the base, a home option replaces drives,
// settings and watermark key together, and a drives option then replaces the drives alone, so both
// options can be combined.
dvr::EnvOptions OptionsFor(const StoreOptions& options, StoreUse use) {
  const bool reading = use == StoreUse::kReading;
  std::string error;
  dvr::EnvOptions env =
      dvr::EnvOptions::FromEnvironment(&error, /*makeHome=*/!reading && options.home.empty());
  env.settingsReadOnly = reading;
  if (!options.home.empty()) {
    const std::string home = AbsoluteHome(options.home);
    if (reading)
      RequireFolder(home, options.home, AppError::Input::kHome);
    else if (!dvr::MakeHostFolders(home))
      FailInput(AppError::Cause::kWork, AppError::Input::kHome, options.home, " cannot be made");
    env.drives = dvr::DriveMap::ForHome(home);
    env.settingsPath = home + "/settings.db";
    env.watermarkKeyPath = home + "/watermark.key";
    // The drives were just replaced, so an error in those of the environment no longer matters.
    error.clear();
  } else if (reading && options.drives.empty() && !DrivesFromEnvironment()) {
    // With neither options nor the environment naming a place, only the default home is left, and
    // a reader needs it to exist.
    RequireFolder(dvr::HomeFolder(false), "the default home", AppError::Input::kNone);
  }
  if (!options.drives.empty()) {
    auto map = dvr::DriveMap::Parse(options.drives, &error);
    if (!map) FailInput(AppError::Cause::kBadValue, AppError::Input::kDrives, "", error);
    env.drives = *map;
    error.clear();
  }
  // What is left here comes from the environment, since each option that replaces the drives has
  // cleared the error.
  if (!error.empty()) Fail("DVRSTORE_DRIVES: " + error);
  return env;
}

// A mapped folder that is missing (or that this user may not enter) is a drive the operator
// expected and does not have.
void CheckDrivesExist(const dvr::DriveMap& map, dvr::Env* env) {
  // Stops at the first drive at fault. A path that exists but is not a folder is refused as well.
  for (const dvr::Drive& drive : map.drives()) {
    dvr::FindData info;
    if (!env->GetFileInfo(drive.hostFolder, &info) || !(info.attributes & dvr::kAttributeDirectory))
      Fail(dvr::StrFormat("drive %c: folder %s is missing or cannot be read", drive.letter,
                          drive.hostFolder.c_str()));
  }
}

// A recorder that could not keep its write position and the state of its box lists would go on
// without a word while they go stale; a reader needs the settings only when they are there.
void CheckSettings(dvr::Env* env, StoreUse use) {
  dvr::SettingsStore* settings = env->Settings();
  if (settings->IsOpen()) return;
  std::error_code ec;
  // A reader goes on without a settings file, but a file that is there and does not open is an
  // error for it too.
  if (use == StoreUse::kReading && !std::filesystem::exists(settings->path(), ec)) return;
  Fail("the settings " + settings->path() + " cannot be opened: " + settings->LastError());
}

// Writes the bytes in memory order, two digits each with a leading zero, so 0x0a becomes "0a".
// ParseClockText depends on this fixed width.
std::string ClockText(const tagLOCAL_TIME_INFO& clock) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&clock);
  std::string text;
  for (size_t i = 0; i < sizeof clock; ++i) text += dvr::StrFormat("%02x", bytes[i]);
  return text;
}

// The description in 32 hex digits; false for any other text.
bool ParseClockText(const std::string& text, tagLOCAL_TIME_INFO* clock) {
  if (text.size() != 2 * sizeof *clock) return false;
  auto* bytes = reinterpret_cast<uint8_t*>(clock);
  for (size_t i = 0; i < sizeof *clock; ++i) {
    // Each pair of digits makes one byte, high digit first: "1f" gives 1 * 16 + 15 = 31.
    unsigned value = 0;
    for (char c : text.substr(2 * i, 2)) {
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      // Bytes before the bad digit are already written, so the caller must discard *clock after a
      // false.
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    bytes[i] = static_cast<uint8_t>(value);
  }
  return true;
}

// The standard offset a description tells, when it is one a zone can have.
std::optional<int32_t> StandardOffsetOf(const tagLOCAL_TIME_INFO& clock) {
  int32_t offset = 0;
  // A description that cannot be evaluated and one with an impossible offset give the same empty
  // answer, and RecorderClock takes both as damage.
  if (CZUtil::GetSiteGMTToLocal(&clock, &offset) != rc::kOk) return std::nullopt;
  if (offset < kWestmostOffset || offset > kEastmostOffset) return std::nullopt;
  return offset;
}

// An Env whose GMT times take a correction of their own.
class CorrectedEnv : public dvr::EnvWrapper {
 public:
  // `target` stays owned by the store's env_, so it must live as long as this wrapper.
  CorrectedEnv(dvr::Env* target, int32_t correction)
      : EnvWrapper(target), correction_(correction) {}
  std::optional<int32_t> GmtCorrection() override { return correction_; }

 private:
  int32_t correction_;
};

}  // namespace

Store::Store(const StoreOptions& options, StoreUse use,
             const std::function<void(const std::string& line)>& notice)
    : use_(use) {
  dvr::EnvOptions envOptions = OptionsFor(options, use);
  // Copied now because envOptions is moved into the Env below, while the map is still needed to
  // make and check the folders.
  const dvr::DriveMap map = envOptions.drives;
  // The embedded default, or --home's drive C:, is made on a recorder's first use.
  if (use == StoreUse::kRecording && options.drives.empty() &&
      (!options.home.empty() || map.drives().size() == 1))
    dvr::MakeHostFolders(map.drives()[0].hostFolder);
  // The steps from here on depend on their order: the drive and settings checks need the Env, and
  // the time base is read from settings that must have been checked first.
  env_ = dvr::NewPosixEnv(std::move(envOptions));
  CheckDrivesExist(map, env_.get());
  CheckSettings(env_.get(), use);
  UseRecorderTimeBase(notice);
}

Store::~Store() = default;

// Tells three cases apart: no description gives nullopt with *damaged false, an unusable one gives
// nullopt with *damaged true, and a sound one is returned. A returned clock therefore has a valid
// standard offset, on which UseRecorderTimeBase relies.
std::optional<tagLOCAL_TIME_INFO> Store::RecorderClock(bool* damaged) const {
  if (damaged) *damaged = false;
  const std::string text =
      CZUtil::GetRegValueString(env(), HKEY_LOCAL_MACHINE, kToolSettingsKey, kClockValue);
  if (text.empty()) return std::nullopt;
  tagLOCAL_TIME_INFO clock{};
  if (!ParseClockText(text, &clock) || !StandardOffsetOf(clock)) {
    if (damaged) *damaged = true;
    return std::nullopt;
  }
  return clock;
}

// Does not ask about damage, so a damaged description looks the same as a missing one here.
std::optional<int32_t> Store::RecorderOffset() const {
  const std::optional<tagLOCAL_TIME_INFO> clock = RecorderClock();
  if (!clock) return std::nullopt;
  return StandardOffsetOf(*clock);
}

// Writes the description once. A sound one is kept even when this host's zone differs, since it
// tells the zone the store was recorded in, and a damaged one is not overwritten with a guess.
void Store::KeepRecorderClock() {
  bool damaged = false;
  if (RecorderClock(&damaged) || damaged) return;
  tagLOCAL_TIME_INFO clock{};
  ExpectOk(CZUtil::GetLocalTimeInfo(&clock), "describing this host's clock");
  if (!CZUtil::SetRegValue(env(), HKEY_LOCAL_MACHINE, kToolSettingsKey, kClockValue,
                           ClockText(clock)))
    FailKeeping("the recorder's clock description");
}

void Store::UseRecorderTimeBase(const std::function<void(const std::string& line)>& notice) {
  bool damaged = false;
  const std::optional<tagLOCAL_TIME_INFO> clock = RecorderClock(&damaged);
  if (damaged && notice)
    notice(
        "the recorder's clock description in the settings is damaged; times are shown as if "
        "recorded in this zone");
  // Without a usable clock timeBase_ stays unset. Otherwise the correction is the host's value
  // less the recorder's offset: 3600 less -18000 gives 21600 seconds. The offset can be
  // dereferenced unchecked because RecorderClock has already tested it.
  if (!clock) return;
  // What SetZRVGMTDiffTime would make of the recorder's GMT time now, set exactly: a reference
  // read from the clock could fall into the next second.
  timeBase_ =
      std::make_unique<CorrectedEnv>(env_.get(), CZUtil::m_lGMTToLocal - *StandardOffsetOf(*clock));
}

// Only the pointer is kept, so `env` must outlive its use by this store.
void Store::RouteThrough(dvr::Env* env) { routed_ = env; }

std::string Store::DescribeDrives() const {
  std::string text;
  for (const dvr::Drive& drive : env_->GetDrives()) {
    if (!text.empty()) text += ", ";
    text += dvr::StrFormat("%c: %s", drive.letter, drive.hostFolder.c_str());
  }
  return text.empty() ? "no drive" : text;
}

// Looks in the cache, then in the settings, then on the drives. False means that no site was
// found; several candidate sites are an error instead, because choosing one could show the wrong
// recording.
bool Store::FindSite(GUID* site) {
  if (haveSite_) {
    *site = site_;
    return true;
  }
  const std::string kept =
      CZUtil::GetRegValueString(env(), HKEY_LOCAL_MACHINE, kToolSettingsKey, kSiteValue);
  GUID found{};
  // The comma expression converts the kept text first and then tests it; an all-zero GUID counts
  // as no identity and sends the search to the drives.
  bool have = !kept.empty() && (found = CZUtil::StringToSUID(kept), found != GUID{});
  if (!have) {
    // A recording made elsewhere (another settings file): the one site folder on the drives.
    std::vector<std::string> names;
    // A site recorded across several drives has the same folder name on each, so names are
    // gathered once: the same name on C: and D: makes one site, not two.
    for (const dvr::Drive& drive : env_->GetDrives()) {
      std::vector<dvr::FindData> entries;
      env_->FindFiles(dvr::StrFormat("%c:\\ZRV\\{*}", drive.letter), &entries);
      for (const dvr::FindData& entry : entries)
        if ((entry.attributes & dvr::kAttributeDirectory) &&
            std::find(names.begin(), names.end(), entry.name) == names.end())
          names.push_back(entry.name);
    }
    if (names.size() > 1)
      Fail("the drives hold " + std::to_string(names.size()) +
           " sites and the settings name none of them");
    if (names.size() == 1) {
      found = CZUtil::StringToSUID(names[0]);
      have = found != GUID{};
    }
  }
  // A miss is not cached, so a later call searches again.
  if (!have) return false;
  // A site found on the drives is remembered for this store object, but this function does not
  // write it to the settings.
  site_ = found;
  haveSite_ = true;
  *site = site_;
  return true;
}

GUID Store::Site() {
  GUID site{};
  if (!FindSite(&site)) Fail("no recording on " + DescribeDrives() + ": run dvrstore record first");
  return site;
}

GUID Store::SiteForRecording() {
  GUID site{};
  if (FindSite(&site)) {
    // A site that was recorded before any clock was kept gets its description now.
    KeepRecorderClock();
    return site;
  }
  // Reached only when neither settings nor drives name a site. The new identity is written to the
  // settings before it is cached, so that the next run finds the same one.
  ExpectOk(CZUtil::MakeSuid(&site), "making a site identity");
  if (!CZUtil::SetRegValue(env(), HKEY_LOCAL_MACHINE, kToolSettingsKey, kSiteValue,
                           CZUtil::SUIDToString(&site)))
    FailKeeping("the site identity");
  site_ = site;
  haveSite_ = true;
  KeepRecorderClock();
  return site;
}

// Only fixed drives are recorded on; the search in FindSite looks at the others as well.
std::vector<char> Store::RecordingDrives() const {
  std::vector<char> letters;
  for (const dvr::Drive& drive : env_->GetDrives())
    if (drive.type == dvr::DriveType::kFixed) letters.push_back(drive.letter);
  return letters;
}

// Needs the site identity, so on a store without a recording this ends in the failure of Site.
std::string Store::DataFolder(char drive) {
  GUID site = Site();
  return dvr::StrFormat("%c:\\ZRV\\%s", drive, CZUtil::SUIDToString(&site).c_str());
}

// For callers that cannot go on without a catalogue: a missing box or any other bad result becomes
// a failure. GatherForViewingResult hands back the code instead.
void Store::GatherForViewing(CConstitutionData* catalogue, CTotalIndexManager* indexes) {
  GUID site = Site();
  const int32_t result = GatherSite(site, catalogue, indexes);
  if (result == rc::kNoBox) Fail("no box is recorded on " + DescribeDrives());
  ExpectOk(result, "gathering the catalogue");
}

// A store without a site reports kNoBox, the same code the failing variant above treats as nothing
// recorded.
int32_t Store::GatherForViewingResult(CConstitutionData* catalogue, CTotalIndexManager* indexes) {
  GUID site{};
  if (!FindSite(&site)) return rc::kNoBox;
  return GatherSite(site, catalogue, indexes);
}

// The open mode must be set before the gathering, which is handed `indexes`. Reading opens the
// index files without write access and without denying them to others, so a recorder can keep them
// open.
int32_t Store::GatherSite(GUID site, CConstitutionData* catalogue, CTotalIndexManager* indexes) {
  if (use_ == StoreUse::kReading)
    indexes->SetIndexFileOpenMode(CFile::modeRead | CFile::shareDenyNone);
  return catalogue->GatheringInformation(&site, "", "", "", indexes, 0, nullptr, nullptr);
}

uint64_t Store::BoxSpaceUsed(int* boxes) {
  uint64_t bytes = 0;
  *boxes = 0;
  for (char drive : RecordingDrives()) {
    const std::string folder = DataFolder(drive);
    for (const char* kind : {"bix", "box"}) {
      std::vector<dvr::FindData> entries;
      env_->FindFileNames(folder + "\\????????." + kind, &entries);
      for (const dvr::FindData& entry : entries) {
        if (entry.attributes & dvr::kAttributeDirectory) continue;
        uint64_t used = 0;
        // A file whose space cannot be read adds no bytes, but a box file is still counted below.
        if (env_->GetSpaceUsed(folder + "\\" + entry.name, &used)) bytes += used;
        // Only the "box" files raise the count, so a box with its "bix" index beside it counts
        // once while the bytes of both are added.
        if (std::string(kind) == "box") ++*boxes;
      }
    }
  }
  return bytes;
}

// Starts from an inverted span, which the first readable box replaces: boxes of 100 to 200 and 150
// to 400 give 100 to 400. Boxes whose record or time area cannot be read are passed over.
void Store::RecordedSpan(int32_t* first, int32_t* last) {
  CConstitutionData catalogue(env());
  CTotalIndexManager indexes(env());
  GatherForViewing(&catalogue, &indexes);
  *first = INT32_MAX;
  *last = INT32_MIN;
  POSITION pos = kNoPosition;
  for (int32_t r = catalogue.GetFirstItemPos(&pos); r == rc::kOk;
       r = catalogue.GetNextItemPos(&pos)) {
    tagBOX_INFORMATION record{};
    if (catalogue.GetPositionItem(&pos, &record) != rc::kOk) continue;
    const std::string base = dvr::FromFixed(record.szPath, sizeof record.szPath) + "\\" +
                             dvr::FromFixed(record.szName, sizeof record.szName);
    int32_t boxFirst = 0, boxLast = 0;
    if (CBoxManagerBase::GetTimeArea(base, &boxFirst, &boxLast, env()) != rc::kOk) continue;
    *first = std::min(*first, boxFirst);
    *last = std::max(*last, boxLast);
  }
  // Still inverted means that no box gave a time. A single frame gives equal ends and passes.
  if (*first > *last) Fail("no box on " + DescribeDrives() + " holds a frame");
}

// Both numbers are read before *layout is touched, so it keeps its values on false. The limit on
// `boxes` is needed because ReadNumber accepts up to 999999999999, more than a uint32 holds.
bool Store::StoredLayout(BoxLayout* layout) {
  uint64_t boxes = 0;
  uint64_t size = 0;
  if (!ReadNumber(
          CZUtil::GetRegValueString(env(), HKEY_LOCAL_MACHINE, kToolSettingsKey, kBoxesValue),
          &boxes) ||
      !ReadNumber(
          CZUtil::GetRegValueString(env(), HKEY_LOCAL_MACHINE, kToolSettingsKey, kBoxSizeValue),
          &size) ||
      boxes > UINT32_MAX)
    return false;
  layout->boxes = static_cast<uint32_t>(boxes);
  layout->boxDataSize = size;
  return true;
}

// The values are stored as plain decimals for ReadNumber, which refuses more than 12 digits, so a
// larger size could not be read back.
void Store::KeepLayout(const BoxLayout& layout) {
  if (!CZUtil::SetRegValue(env(), HKEY_LOCAL_MACHINE, kToolSettingsKey, kBoxesValue,
                           std::to_string(layout.boxes)) ||
      !CZUtil::SetRegValue(env(), HKEY_LOCAL_MACHINE, kToolSettingsKey, kBoxSizeValue,
                           std::to_string(layout.boxDataSize)))
    FailKeeping("the box layout");
}

void Store::FailKeeping(const std::string& what) {
  dvr::SettingsStore* settings = env()->Settings();
  Fail(what + " cannot be kept in the settings " + settings->path() + ": " + settings->LastError());
}

// Looks at the error the settings store holds at this moment, so it tells something only after the
// writes it is meant to check.
void Store::ExpectSettingsKept() {
  dvr::SettingsStore* settings = env()->Settings();
  const std::string error = settings->LastError();
  if (!error.empty())
    Fail("the settings " + settings->path() + " could not be written: " + error +
         "; the write position and the box lists' state kept there may be stale");
}

// Takes one lock for each recording drive. The caller owns them and must hold the returned vector
// for as long as it records.
std::vector<std::unique_ptr<dvr::FileLock>> Store::LockForRecording() {
  std::vector<std::unique_ptr<dvr::FileLock>> locks;
  for (char drive : RecordingDrives()) {
    const std::string path = dvr::StrFormat("%c:\\%s", drive, kLockFileName);
    int error = 0;
    auto lock = env_->LockFile(path, &error);
    // EWOULDBLOCK means that someone else holds the lock, which gets its own message with the host
    // path; any other error means that the lock file could not be made or locked.
    if (!lock && error == EWOULDBLOCK) {
      std::string host;
      env_->ResolveHostPath(path, &host);
      Fail("another recorder is recording on drive " + std::string(1, drive) + ": (" + host +
           " is locked)");
    }
    if (!lock) Fail("the lock " + path + " cannot be made: " + std::strerror(error));
    locks.push_back(std::move(lock));
  }
  return locks;
}

}  // namespace tool
