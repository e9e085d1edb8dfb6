/*
 * Opens the folders and settings a command works on and finds out which site's recording they
 * hold. The constructor settles the drive map, checks folders and settings, and then installs its
 * environment as the process default; the destructor puts the earlier default back. The site is
 * looked up once and remembered, and data folders, gathering and the recorded span all start from
 * it. A reader creates nothing and fails where no store exists, while a recorder makes its folders
 * and, if needed, a new site identity. The box layout is kept in the same settings as the site.
 */
#include "Store.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "ToolError.h"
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
// These value names are part of the stored settings: after a rename, what was kept under the old
// name is no longer found.
constexpr char kSiteValue[] = "site";
constexpr char kLockFileName[] = "recorder.lock";
constexpr char kBoxesValue[] = "boxes";
constexpr char kBoxSizeValue[] = "boxsize";

// A whole number of up to 12 digits; false for anything else.
bool ReadNumber(const std::string& text, uint64_t* value) {
  // Twelve digits at most keep stoull from overflowing, and the digit test keeps out signs and
  // spaces, which it would accept. On false, the value is left as it was.
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *value = std::stoull(text);
  return true;
}

// A home named relative to the current folder, as an absolute host path without a trailing "/".
std::string AbsoluteHome(const std::string& home) {
  std::error_code ec;
  // Given in /srv, "store/" becomes "/srv/store". The loop below stops at one character, so the
  // root stays "/".
  std::string path = std::filesystem::absolute(home, ec).lexically_normal().string();
  if (ec) Fail("--home " + home + ": " + ec.message());
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A reader finds the store it is told of, and makes none where there is none.
void RequireFolder(const std::string& path, const std::string& what) {
  // With the error code given, a folder that cannot be examined counts as missing instead of
  // throwing.
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec))
    Fail(what + ": no store there (the folder " + path + " does not exist)");
}

// A variable that is set but empty counts as not set.
bool DrivesFromEnvironment() {
  const char* drives = std::getenv("DVRSTORE_DRIVES");
  return drives && *drives;
}

// Settles where everything lies: --drives wins over --home for the drive map, and both win over
// the environment. The settings and the watermark key follow --home, and --drives does not move
// them.
dvr::EnvOptions OptionsFor(const StoreOptions& options, StoreUse use) {
  const bool reading = use == StoreUse::kReading;
  std::string error;
  // An error from the environment is only noted here. It is cleared when a flag replaces the drive
  // map and raised at the end otherwise, so a bad variable does not stop an operator who gives the
  // flags.
  dvr::EnvOptions env =
      dvr::EnvOptions::FromEnvironment(&error, /*makeHome=*/!reading && options.home.empty());
  env.settingsReadOnly = reading;
  if (!options.home.empty()) {
    const std::string home = AbsoluteHome(options.home);
    if (reading)
      RequireFolder(home, "--home " + options.home);
    else if (!dvr::MakeHostFolders(home))
      Fail("--home " + options.home + " cannot be made");
    env.drives = dvr::DriveMap::ForHome(home);
    env.settingsPath = home + "/settings.db";
    env.watermarkKeyPath = home + "/watermark.key";
    error.clear();
  } else if (reading && options.drives.empty() && !DrivesFromEnvironment()) {
    // This applies to a reader with no flag and no variable; the argument false asks for the home
    // without making it.
    RequireFolder(dvr::HomeFolder(false), "the default home");
  }
  // A map that does not parse is a usage failure, unlike a bad map from the environment below.
  if (!options.drives.empty()) {
    auto map = dvr::DriveMap::Parse(options.drives, &error);
    if (!map) UsageFail("--drives: " + error);
    env.drives = *map;
    error.clear();
  }
  if (!error.empty()) Fail("DVRSTORE_DRIVES: " + error);
  return env;
}

// A mapped folder that is missing is a drive the operator expected and does not have.
void CheckDrivesExist(const dvr::DriveMap& map, dvr::Env* env) {
  for (const dvr::Drive& drive : map.drives()) {
    dvr::FindData info;
    // A path that exists but is not a folder fails in the same way as a missing one.
    if (!env->GetFileInfo(drive.hostFolder, &info) || !(info.attributes & dvr::kAttributeDirectory))
      Fail(
          dvr::StrFormat("drive %c: folder %s is missing", drive.letter, drive.hostFolder.c_str()));
  }
}

// A recorder that could not keep its write position and the state of its box lists would go on
// without a word while they go stale; a reader needs the settings only when they are there.
void CheckSettings(dvr::Env* env, StoreUse use) {
  dvr::SettingsStore* settings = env->Settings();
  if (settings->IsOpen()) return;
  std::error_code ec;
  // Without a settings file a reader goes on, and FindSite can still tell the site from the
  // folders on the drives. A file that exists but does not open fails for readers too.
  if (use == StoreUse::kReading && !std::filesystem::exists(settings->path(), ec)) return;
  Fail("the settings " + settings->path() + " cannot be opened: " + settings->LastError());
}

}  // namespace

// CLI11 keeps references to these fields, so the options must live until parsing is done.
void AddStoreOptions(CLI::App* command, StoreOptions* options) {
  command->add_option("--home", options->home,
                      "the store's folder (drive C:, settings); default $DVRSTORE_HOME");
  command->add_option("--drives", options->drives,
                      "drive map, e.g. C=/srv/disk1;D=/srv/disk2; default $DVRSTORE_DRIVES");
}

Store::Store(const StoreOptions& options, StoreUse use) : use_(use) {
  dvr::EnvOptions envOptions = OptionsFor(options, use);
  // The map is copied because envOptions is moved away below, while the checks still need the
  // drives.
  const dvr::DriveMap map = envOptions.drives;
  // The embedded default, or --home's drive C:, is made on a recorder's first use.
  if (use == StoreUse::kRecording && options.drives.empty() &&
      (!options.home.empty() || map.drives().size() == 1))
    dvr::MakeHostFolders(map.drives()[0].hostFolder);
  env_ = dvr::NewPosixEnv(std::move(envOptions));
  CheckDrivesExist(map, env_.get());
  CheckSettings(env_.get(), use);
  // Installing the default comes last: if a check above throws, the destructor does not run, and
  // the process default has not been changed yet.
  previousDefault_ = dvr::Env::SetDefault(env_.get());
}

// Stores that overlap in time must be destroyed in reverse order of their making, or an older
// default would be put back too early.
Store::~Store() { dvr::Env::SetDefault(previousDefault_); }

// Stores the new environment before asking env() for the one to install. previousDefault_ stays
// untouched, so the destructor still restores the default from before this store.
void Store::RouteThrough(dvr::Env* env) {
  routed_ = env;
  dvr::Env::SetDefault(this->env());
}

// Gives text such as "C: /srv/disk1, D: /srv/disk2" for failure messages.
std::string Store::DescribeDrives() const {
  std::string text;
  for (const dvr::Drive& drive : env_->GetDrives()) {
    if (!text.empty()) text += ", ";
    text += dvr::StrFormat("%c: %s", drive.letter, drive.hostFolder.c_str());
  }
  return text.empty() ? "no drive" : text;
}

// Tries the remembered site, then the settings, then the folders on the drives. Returns false when
// none names a site, but fails outright when the folders name several.
bool Store::FindSite(GUID* site) {
  if (haveSite_) {
    *site = site_;
    return true;
  }
  const std::string kept =
      CZUtil::GetRegValueString(env(), HKEY_LOCAL_MACHINE, kToolSettingsKey, kSiteValue);
  GUID found{};
  // The comma expression parses the text first and then compares the result with the all-zero
  // GUID, which counts as no site.
  bool have = !kept.empty() && (found = CZUtil::StringToSUID(kept), found != GUID{});
  if (!have) {
    // A recording made elsewhere (another settings file): the one site folder on the drives.
    std::vector<std::string> names;
    // A name found on several drives is listed once, so one site spread over C and D is still one.
    // Two different names leave the choice open, and the command fails instead of guessing.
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
  if (!have) return false;
  // Remembered for this object only; a site found through its folder is not written to the
  // settings here.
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

// A site already found is reused, so new recordings join the old ones. A new identity must reach
// the settings before it is used, or the next run could not read it back from there.
GUID Store::SiteForRecording() {
  GUID site{};
  if (FindSite(&site)) return site;
  ExpectOk(CZUtil::MakeSuid(&site), "making a site identity");
  if (!CZUtil::SetRegValue(env(), HKEY_LOCAL_MACHINE, kToolSettingsKey, kSiteValue,
                           CZUtil::SUIDToString(&site)))
    Fail("the site identity cannot be kept in the settings");
  site_ = site;
  haveSite_ = true;
  return site;
}

// Drives of any other type are left out, and LockForRecording locks just the drives listed here.
std::vector<char> Store::RecordingDrives() const {
  std::vector<char> letters;
  for (const dvr::Drive& drive : env_->GetDrives())
    if (drive.type == dvr::DriveType::kFixed) letters.push_back(drive.letter);
  return letters;
}

std::string Store::DataFolder(char drive) {
  GUID site = Site();
  return dvr::StrFormat("%c:\\ZRV\\%s", drive, CZUtil::SUIDToString(&site).c_str());
}

void Store::GatherForViewing(CConstitutionData* catalogue, CTotalIndexManager* indexes) {
  GUID site = Site();
  // A reader opens index files for reading only and denies nothing to others, so a recorder can
  // keep them open for writing.
  if (use_ == StoreUse::kReading)
    indexes->SetIndexFileOpenMode(CFile::modeRead | CFile::shareDenyNone);
  const int32_t result =
      catalogue->GatheringInformation(&site, "", "", "", indexes, 0, nullptr, nullptr);
  // Handled ahead of ExpectOk so that an empty store gets a message of its own.
  if (result == rc::kNoBox) Fail("no box is recorded on " + DescribeDrives());
  ExpectOk(result, "gathering the catalogue");
}

// Widens a span over all boxes: 100 to 200 and 150 to 400 give 100 to 400. It starts inverted, so
// if no box adds a time, first stays above last and the command fails.
void Store::RecordedSpan(int32_t* first, int32_t* last) {
  CConstitutionData catalogue;
  CTotalIndexManager indexes;
  GatherForViewing(&catalogue, &indexes);
  *first = INT32_MAX;
  *last = INT32_MIN;
  POSITION pos = kNoPosition;
  for (int32_t r = catalogue.GetFirstItemPos(&pos); r == rc::kOk;
       r = catalogue.GetNextItemPos(&pos)) {
    tagBOX_INFORMATION record{};
    // A record or box that cannot be read is passed over, and the span comes from the rest.
    if (catalogue.GetPositionItem(&pos, &record) != rc::kOk) continue;
    const std::string base = dvr::FromFixed(record.szPath, sizeof record.szPath) + "\\" +
                             dvr::FromFixed(record.szName, sizeof record.szName);
    int32_t boxFirst = 0, boxLast = 0;
    if (CBoxManagerBase::GetTimeArea(base, &boxFirst, &boxLast) != rc::kOk) continue;
    *first = std::min(*first, boxFirst);
    *last = std::max(*last, boxLast);
  }
  if (*first > *last) Fail("no box on " + DescribeDrives() + " holds a frame");
}

// Both values must be present and readable, or the layout is left as it was. Twelve digits can
// exceed 32 bits, hence the extra bound on the box count before the cast.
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

// Writes plain decimal digits, the form ReadNumber takes back.
void Store::KeepLayout(const BoxLayout& layout) {
  if (!CZUtil::SetRegValue(env(), HKEY_LOCAL_MACHINE, kToolSettingsKey, kBoxesValue,
                           std::to_string(layout.boxes)) ||
      !CZUtil::SetRegValue(env(), HKEY_LOCAL_MACHINE, kToolSettingsKey, kBoxSizeValue,
                           std::to_string(layout.boxDataSize)))
    Fail("the box layout cannot be kept in the settings");
}

// The caller owns the locks and must keep the vector for as long as it records. If a later drive
// fails, the locks already taken are destroyed with the vector.
std::vector<std::unique_ptr<dvr::FileLock>> Store::LockForRecording() {
  std::vector<std::unique_ptr<dvr::FileLock>> locks;
  for (char drive : RecordingDrives()) {
    const std::string path = dvr::StrFormat("%c:\\%s", drive, kLockFileName);
    int error = 0;
    auto lock = env_->LockFile(path, &error);
    // EWOULDBLOCK means that someone else holds the lock; other errors are told as a lock that
    // cannot be made. The host path is looked up so that the operator sees the real file.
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
