/*
 * Appends a recorder's facts to a text file, one line each, and folds such a file back into
 * tallies and counts per box. The writing methods all go through Line and its one append-mode
 * descriptor, so runs that share a path add to the same journal. Reading applies the lines in file
 * order, because a reuse cancels the counts stored before it.
 */
#include "crash/Journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/Text.h"

namespace crashtest {

JournalWriter::JournalWriter(const std::string& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) {}

JournalWriter::~JournalWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void JournalWriter::Line(const std::string& text) {
  const std::string line = text + "\n";
  // One write per line: a kill lands before or after it, and a short write to a local file
  // does not happen short of a full disk, which ends the test anyway.
  if (fd_ >= 0 && ::write(fd_, line.data(), line.size()) < 0) {
    ::close(fd_);
    // Later lines are then dropped silently, and the destructor does not close the descriptor a
    // second time.
    fd_ = -1;
  }
}

void JournalWriter::Counted(int32_t boxId, uint32_t count) {
  Line(dvr::StrFormat("counted %d %u", boxId, count));
}
void JournalWriter::Reuse(int32_t oldId, int32_t newId) {
  Line(dvr::StrFormat("reuse %d %d", oldId, newId));
}
void JournalWriter::NewBox(int32_t boxId) { Line(dvr::StrFormat("new %d", boxId)); }
void JournalWriter::Resumed(int32_t boxId, uint32_t count) {
  Line(dvr::StrFormat("resumed %d %u", boxId, count));
}
void JournalWriter::Unresumable(int32_t boxId, int32_t result) {
  Line(dvr::StrFormat("unresumable %d %d", boxId, result));
}
void JournalWriter::Saved(int32_t result) { Line(dvr::StrFormat("saved %d", result)); }

namespace {

void ApplyLine(const std::string& line, JournalFacts* facts) {
  std::istringstream in(line);
  std::string fact;
  int64_t a = 0;
  int64_t b = 0;
  if (!(in >> fact)) return;
  if (fact == "counted" && in >> a >> b && b >= 0) {
    uint32_t& count = facts->counted[static_cast<int32_t>(a)];
    // Keeps the highest: counts of 40, 55 and 50 for one box leave 55.
    count = std::max(count, static_cast<uint32_t>(b));
    ++facts->headerWrites;
  } else if (fact == "reuse" && in >> a >> b) {
    // The old box's frames are given up, so its count no longer binds; the new id gets an entry
    // with its first counted line.
    facts->counted.erase(static_cast<int32_t>(a));
    ++facts->reuses;
  } else if (fact == "new" && in >> a) {
    ++facts->newBoxes;
  } else if (fact == "resumed" && in >> a >> b) {
    ++facts->resumes;
  } else if (fact == "unresumable" && in >> a >> b) {
    ++facts->unresumable;
  } else if (fact == "saved" && in >> a) {
    ++facts->saves;
  }
}

}  // namespace

JournalFacts ReadJournal(const std::string& path) {
  JournalFacts facts;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) ApplyLine(line, &facts);
  return facts;
}

}  // namespace crashtest
