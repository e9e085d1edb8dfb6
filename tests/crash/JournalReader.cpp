/*
 * Replays a journal into what the disk can be held against: the highest stored count and the
 * frames of each box. Lines are applied in file order, since a reuse, a new box or a resume
 * changes what earlier lines established. A contradiction is noted and reading goes on.
 */
#include "crash/JournalReader.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "crash/CrashSite.h"
#include "platform/Text.h"

namespace crashtest {

namespace {

// Forgets the frames of `boxId` from record `from` on.
void ForgetFrames(JournalFacts* facts, int32_t boxId, uint32_t from) {
  // The box id fills the key's high 32 bits, so one box's frames lie side by side; a `from` of 40
  // erases records 40 to UINT32_MAX and touches no other box.
  auto first = facts->frames.lower_bound(FrameKey(boxId, from));
  auto end = facts->frames.upper_bound(FrameKey(boxId, UINT32_MAX));
  facts->frames.erase(first, end);
}

bool ApplyFrameLine(std::istringstream& in, JournalFacts* facts) {
  int64_t box = 0, k = 0, second = 0, camera = 0, count = 0;
  std::string digest;
  // The numbers are read as 64-bit so that one out of range is refused here, not wrapped by the
  // casts below. A digest cut short fails the length test.
  if (!(in >> box >> k >> second >> camera >> count >> digest) || k < 0 || k > UINT32_MAX ||
      camera < 0 || camera > 255 || count < 0 || count > 255 || digest.size() != 16)
    return false;
  JournaledFrame frame;
  const auto [end, error] =
      std::from_chars(digest.data(), digest.data() + digest.size(), frame.digest, 16);
  // Parsing stops at the first character that is not a hex digit, so the whole digest must have
  // been consumed.
  if (error != std::errc() || end != digest.data() + digest.size()) return false;
  frame.second = static_cast<int32_t>(second);
  frame.camera = static_cast<uint8_t>(camera);
  frame.countInSecond = static_cast<uint8_t>(count);
  facts->frames[FrameKey(static_cast<int32_t>(box), static_cast<uint32_t>(k))] = frame;
  ++facts->frameLines;
  return true;
}

void ApplyLine(const std::string& line, JournalFacts* facts) {
  std::istringstream in(line);
  std::string fact;
  int64_t a = 0;
  int64_t b = 0;
  if (!(in >> fact)) return;
  if (fact == "counted" && in >> a >> b && b >= 0) {
    uint32_t& count = facts->counted[static_cast<int32_t>(a)];
    count = std::max(count, static_cast<uint32_t>(b));
    ++facts->headerWrites;
  } else if (fact == "reuse" && in >> a >> b) {
    // Its frames may still be read until the reuse has renumbered its files.
    facts->counted.erase(static_cast<int32_t>(a));
    ++facts->reuses;
  } else if (fact == "new" && in >> a) {
    const auto counted = facts->counted.find(static_cast<int32_t>(a));
    // A reuse erases the entry, so a count still found here was not given up.
    if (counted != facts->counted.end() && counted->second > 0) {
      facts->contradictions.push_back(
          dvr::StrFormat("box %d is made new while %u counted frames of it were not given up",
                         static_cast<int32_t>(a), counted->second));
    }
    ForgetFrames(facts, static_cast<int32_t>(a), 0);
    ++facts->newBoxes;
  } else if (fact == "resumed" && in >> a >> b && b >= 0) {
    const auto counted = facts->counted.find(static_cast<int32_t>(a));
    // Only a lower count contradicts: with 50 counted, resuming at 53 passes and at 48 does not.
    if (counted != facts->counted.end() && counted->second > b) {
      facts->contradictions.push_back(
          dvr::StrFormat("box %d is resumed with %u records below its counted %u",
                         static_cast<int32_t>(a), static_cast<uint32_t>(b), counted->second));
    }
    ForgetFrames(facts, static_cast<int32_t>(a), static_cast<uint32_t>(b));
    ++facts->resumes;
  } else if (fact == "unresumable" && in >> a >> b) {
    ++facts->unresumable;
  } else if (fact == "saved" && in >> a) {
    ++facts->saves;
  } else if (fact == "frame") {
    ApplyFrameLine(in, facts);
  }
}

}  // namespace

JournalFacts ReadJournal(const std::string& path) {
  JournalFacts facts;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) ApplyLine(line, &facts);
  // A journal that cannot be opened gives empty facts, not an error.
  return facts;
}

}  // namespace crashtest
