/*
 * Run first collects the box pairs of each data folder, then checks them one by one and builds the
 * map from box id to index file. The later steps lean on that map: the search for duplicate ids,
 * the look for the write box, and the ring checks, which resolve the box ids that events name. Box
 * lists come last in each folder, held against the boxes found there. Findings are sorted into
 * damages, leftovers and uncounted, and rings that are not sound are queued. Repair works from
 * that queue alone, so it does nothing before a Run.
 */
#include "app/Verifier.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "app/AppError.h"
#include "app/RingRebuild.h"
#include "catalogue/BoxListCheck.h"
#include "catalogue/ConstitutionData.h"
#include "format/BoxFormat.h"
#include "format/ResultCodes.h"
#include "format/TimeIndex.h"
#include "outside/FileIO.h"
#include "platform/FileException.h"
#include "platform/Text.h"
#include "util/ZUtil.h"

namespace tool {

namespace {

// Sharing denies nothing, so a recorder that is running can keep its index files open and write
// them while their headers are read.
constexpr uint32_t kReadFlags = CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary;
constexpr char kBoxListName[] = "Box.lst";

}  // namespace

Verifier::Verifier(dvr::Env* env, GUID site, std::vector<char> drives)
    : env_(env), site_(site), drives_(std::move(drives)) {}

Verifier::~Verifier() = default;

std::string Verifier::HostPath(const std::string& path) const {
  std::string host;
  // A path that cannot be resolved is reported as it stands, so the finding is not lost.
  return env_->ResolveHostPath(path, &host) ? host : path;
}

Damage Verifier::AsDamage(const dvr::Finding& finding) const {
  return {HostPath(finding.file), finding.what};
}

void Verifier::AddDamages(const dvr::Findings& found) {
  for (const dvr::Finding& finding : found.listed()) damages_.push_back(AsDamage(finding));
  for (const dvr::Findings::Unlisted& file : found.unlisted())
    damages_.push_back({HostPath(file.file),
                        dvr::StrFormat("%d more damages of this file are not listed", file.count)});
}

void Verifier::Run(const ProgressFn& progress, const StopPredicate& stop) {
  for (char drive : drives_) {
    const std::string folder = dvr::StrFormat("%c:\\ZRV\\%s", drive, dvr::SiteText(site_).c_str());
    dvr::FindData info;
    if (!env_->GetFileInfo(folder, &info) || !(info.attributes & dvr::kAttributeDirectory))
      continue;
    // The folder is noted before it is listed, so a folder that exists but cannot be listed still
    // counts as a recording found.
    folders_.push_back(folder);
    ListFolder(folder);
  }
  // Set before the checks start, so a stopped run still reports how many boxes there are.
  boxes_ = static_cast<int>(boxFiles_.size());
  for (CheckedBox& box : boxFiles_) {
    if ((stopped_ = StopAsked(stop))) return;
    CheckBox(&box);
    ++boxesChecked_;
    if (progress) progress(static_cast<uint64_t>(boxesChecked_), boxFiles_.size());
  }
  // Both steps need the ids of all boxes, hence their place after the loop. The write box must
  // also be known before the first ring is checked, because the ring checker takes it to tell
  // uncounted events from leftovers.
  CheckDuplicateIds();
  CheckWriteBox();
  for (const std::string& folder : folders_) {
    for (int kind = 0; kind < kIndexKindCount; ++kind) {
      if ((stopped_ = StopAsked(stop))) return;
      CheckRing(folder, kind);
    }
    if ((stopped_ = StopAsked(stop))) return;
    CheckList(folder);
  }
}

void Verifier::ListFolder(const std::string& folder) {
  std::vector<dvr::BoxPair> pairs;
  if (!dvr::ListBoxPairs(env_, folder, &pairs)) {
    damages_.push_back({HostPath(folder), "the data folder cannot be listed"});
    return;
  }
  // The id stays unset until CheckBox has read a whole header.
  for (dvr::BoxPair& pair : pairs) boxFiles_.push_back({std::move(pair), std::nullopt});
}

void Verifier::CheckBox(CheckedBox* box) {
  const dvr::BoxPairFindings found = dvr::CheckBoxPair(env_, site_, box->files);
  // Only a whole header's id enters the map; an id from a broken one could raise a false duplicate
  // or let events resolve to the wrong box.
  if (found.headerWhole) {
    box->boxId = found.boxId;
    boxesById_[found.boxId].push_back(box->files.IndexPath());
  }
  AddDamages(found.damages);
  for (const dvr::Finding& leftover : found.leftovers) leftovers_.push_back(AsDamage(leftover));
  for (const dvr::Finding& note : found.uncounted) uncounted_.push_back(AsDamage(note));
  uncountedRecords_ += static_cast<uint64_t>(found.uncountedRecords);
}

void Verifier::CheckDuplicateIds() {
  for (const auto& [id, paths] : boxesById_) {
    // The first file is the reference and each further one is a damage: three files with id 7 give
    // two lines, both naming the first.
    for (size_t i = 1; i < paths.size(); ++i)
      damages_.push_back({HostPath(paths[i]), dvr::StrFormat("lBoxID %d is carried by %s as well",
                                                             id, HostPath(paths[0]).c_str())});
  }
}

// The settings name the box being written; it is one of the boxes on the drives.
void Verifier::CheckWriteBox() {
  const std::string text = CZUtil::GetRegValueString(
      env_, HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey, dvr::kCurrentWriteBoxValue);
  writeBox_ = std::atoi(text.c_str());
  // Text without a leading number gives 0 from atoi, and negative numbers are folded into it, so 0
  // is the one value for no write box.
  if (writeBox_ <= 0) {
    writeBox_ = 0;
    return;
  }
  // The headers are read again only when the id is missing from the map, since a running recorder
  // may have started a new box after the folders were listed.
  if (boxesById_.count(writeBox_) || (RefreshBoxIds() && boxesById_.count(writeBox_))) return;
  const std::string settings = env_->Settings() ? env_->Settings()->path() : "the settings";
  damages_.push_back(
      {settings, dvr::StrFormat("%s names box %d as the box being written, but %s",
                                dvr::kCurrentWriteBoxValue, writeBox_,
                                folders_.empty() ? "no drive holds a data folder of the site"
                                                 : "no box on the drives carries that id")});
}

// Called back by the ring check for the boxes that events name. With 12 as the highest known id,
// an event naming 13 may cause the headers to be read again, while a missing 9 is answered as
// unknown at once. Where several files carry the id, the first one found is used.
std::string Verifier::IndexPathOf(int32_t boxId) {
  auto box = boxesById_.find(boxId);
  // A box made or renumbered since the boxes were listed carries an id above them all.
  if (box == boxesById_.end() && !boxesById_.empty() && boxId > boxesById_.rbegin()->first &&
      RefreshBoxIds())
    box = boxesById_.find(boxId);
  return box == boxesById_.end() ? std::string() : box->second.front();
}

// Reads the header of every index file of the data folders whose box id is not known yet: a box
// made, or renumbered, since the folders were listed. True when it found one.
bool Verifier::RefreshBoxIds() {
  // A second call returns false even if the first found boxes; these are in the map already, so a
  // plain lookup sees them.
  if (refreshed_) return false;
  refreshed_ = true;
  bool found = false;
  for (const std::string& folder : folders_) {
    std::vector<dvr::FindData> entries;
    if (!env_->FindFiles(folder + "\\*.bix", &entries)) continue;
    for (const dvr::FindData& entry : entries) {
      if (entry.attributes & dvr::kAttributeDirectory) continue;
      const std::string path = folder + "\\" + entry.name;
      CFileIO file(env_);
      tagBOX_FILE_INDEXHDR header{};
      // A file that cannot be opened or is shorter than a header is skipped without a finding:
      // this pass only gathers ids.
      try {
        if (!file.Open(path, kReadFlags) || file.Read(&header, sizeof(header)) < sizeof(header))
          continue;
      } catch (const CFileException&) {
        continue;
      }
      // Known ids are left alone, so this pass adds no duplicates. The boxes it does add serve
      // lookups only: they do not join boxFiles_ and are neither checked nor counted.
      if (boxesById_.count(header.lBoxID)) continue;
      boxesById_[header.lBoxID].push_back(path);
      found = true;
    }
  }
  return found;
}

// The callback holds this object's pointer, so the checker must not outlive the verifier. Each
// caller makes a fresh one, which picks up the current write box.
dvr::RingCheck Verifier::RingChecker() {
  return dvr::RingCheck(
      env_, site_, [this](int32_t boxId) { return IndexPathOf(boxId); }, writeBox_);
}

void Verifier::CheckRing(const std::string& folder, int kind) {
  const dvr::RingFindings found = RingChecker().Check(folder, kind);
  if (found.state != dvr::RingFindings::State::kMissing) ++rings_;
  AddDamages(found.damages);
  for (const dvr::Finding& note : found.uncounted) uncounted_.push_back(AsDamage(note));
  for (const dvr::Finding& leftover : found.leftovers) leftovers_.push_back(AsDamage(leftover));
  uncountedEvents_ += found.uncountedEvents;
  leftoverEvents_ += found.leftoverEvents;
  // A missing ring is not counted in rings_ but is queued here all the same, so that Repair can
  // make it from the boxes.
  if (found.state != dvr::RingFindings::State::kSound)
    ringsToRepair_.push_back({folder, kind, found.state, found.damagedEntries});
}

// A box list that the settings do not mark as current is not trusted by the next gathering,
// which scans the folders, and the recorder's next start saves it anew: what is wrong with it is
// a leftover of an interrupted recording, not damage.
void Verifier::CheckList(const std::string& folder) {
  dvr::FindData info;
  if (!env_->GetFileInfo(folder + "\\" + kBoxListName, &info)) return;  // not saved here
  ++lists_;
  // Only pairs with an index file are passed on, including those whose header was not whole and
  // which therefore have no id.
  std::vector<dvr::FolderBox> boxesHere;
  for (const CheckedBox& box : boxFiles_)
    if (box.files.folder == folder && box.files.hasIndex)
      boxesHere.push_back({box.files.name, box.boxId});
  const dvr::Findings found = dvr::CheckBoxList(env_, folder, boxesHere);
  if (found.empty()) return;
  // The settings are asked only once something is wrong; the same findings are damages of a
  // current list and a single leftover line for a stale one.
  if (ListsAreCurrent()) {
    AddDamages(found);
    return;
  }
  ++staleLists_;
  const dvr::Finding& first = found.listed().front();
  std::string what = "the box list is not current (" + std::string(dvr::kUpdateBoxListValue) +
                     " is not NO), and the recorder's next start saves it anew: " + first.what;
  // Only the first finding is spelled out: four findings end in "(and 3 more findings)".
  if (found.total() > 1) what += dvr::StrFormat(" (and %d more findings)", found.total() - 1);
  leftovers_.push_back({HostPath(first.file), what});
}

bool Verifier::ListsAreCurrent() {
  // The comparison ignores case, and any text other than "no", an empty one included, means not
  // current.
  return dvr::ToLowerAscii(CZUtil::GetRegValueString(
             env_, HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey, dvr::kUpdateBoxListValue)) ==
         "no";
}

std::vector<std::string> Verifier::Repair() {
  std::vector<std::string> done;
  if (stopped_) return done;  // what was not checked is not known to need a repair
  for (const RingToRepair& ring : ringsToRepair_) {
    // A ring in this state can still be read, so its own sound entries are carried over. The other
    // queued states, such as a missing ring, are rebuilt from the box files.
    if (ring.state == dvr::RingFindings::State::kEntriesToDrop) {
      done.push_back(RewriteRing(ring));
      continue;
    }
    const std::string path = ring.folder + "\\" + kIndexFileNames[ring.kind];
    const RebuiltRing rebuilt =
        RebuildRing(env_, site_, ring.folder, ring.kind, kDefaultRingLength);
    std::string line = HostPath(path) + ": " + RebuiltText(rebuilt);
    if (!rebuilt.setAside.empty()) line += "; the damaged file is kept as " + rebuilt.setAside;
    done.push_back(line);
  }
  return done;
}

// Writes the ring anew with the entries the check finds sound, in their order.
std::string Verifier::RewriteRing(const RingToRepair& ring) {
  const std::string path = ring.folder + "\\" + kIndexFileNames[ring.kind];
  const int length = RingLengthFor(env_, ring.folder, ring.kind, kDefaultRingLength);
  RingWriter writer(env_, site_, ring.folder, ring.kind, length);
  uint64_t dropped = 0;
  // The ring is judged again while it is copied, because Run kept only its state and not the
  // verdicts. Whatever is not sound is left out, be it leftover, uncounted or damaged.
  const int32_t result =
      RingChecker().VisitEntries(path, [&](const tagTimeIndex& entry, dvr::EntryVerdict verdict) {
        if (verdict == dvr::EntryVerdict::kSound)
          writer.Add(entry);
        else
          ++dropped;
      });
  // Both results are tested before Commit, so a visit that broke off does not replace the ring
  // with a partial copy.
  if (result == rc::kFileOpenFailed) Fail(HostPath(path) + " cannot be opened");
  if (result != rc::kOk) Fail(HostPath(path) + " changed while it was repaired");
  const uint32_t kept = writer.held();
  // The flag from Run decides whether the old file is kept: damaged entries are worth keeping
  // aside, leftover or uncounted ones are not.
  const std::string aside = writer.Commit(ring.damagedEntries);
  std::string line = HostPath(path) + dvr::StrFormat(": %u events kept, %llu dropped", kept,
                                                     static_cast<unsigned long long>(dropped));
  if (!aside.empty()) line += "; the file with the damaged events is kept as " + aside;
  return line;
}

}  // namespace tool
