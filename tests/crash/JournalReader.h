// What the crash test reads from a recorder's journal (the lines tool::RecorderJournal appends,
// one per stored fact; a SIGKILL keeps every line whose write returned):
//
//   counted <boxid> <count>   a header write that stored this count has completed
//   reuse <oldid> <newid>     written before the oldest box is reused: its frames are given up
//   new <boxid>               a new box is open for recording
//   resumed <boxid> <count>   the stored write box is resumed after a restart
//   unresumable <boxid> <rc>  the stored write box could not be resumed; a new box follows
//   saved <rc>                a save of the box lists returned rc
//   frame <boxid> <k> <second> <camera> <count> <digest>
//                             record k of the box was written with this frame identity and
//                             payload digest (16 hex digits)
//
// Only the test reads the journal; the recorder never does.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace crashtest {

// A frame line: what was written at one record of a box.
struct JournaledFrame {
  uint64_t digest = 0;
  int32_t second = 0;
  uint8_t camera = 0;
  uint8_t countInSecond = 0;
};

// What the journal says must be on disk, and how much the recorder did.
struct JournalFacts {
  // Per box id, the highest count a completed header write stored since the box id was last
  // given up by a reuse. Counts of one box id only grow while it is not given up.
  std::map<int32_t, uint32_t> counted;
  int newBoxes = 0;
  int reuses = 0;
  int resumes = 0;
  int unresumable = 0;
  int saves = 0;
  int headerWrites = 0;
  // Per FrameKey(box id, k), the frame last written there under that box id: a new box of that
  // id forgets the box's frames, a resume those from its resumed count on. A reuse forgets none:
  // the box keeps them until the reuse has renumbered it.
  std::map<uint64_t, JournaledFrame> frames;
  uint64_t frameLines = 0;
  // Facts that contradict earlier ones: a box id made new or resumed below a count that a
  // header write had stored, while its frames were not given up. Each is a lost recording.
  std::vector<std::string> contradictions;
};

// Reads the journal; a line that is not one of the forms above is passed over.
JournalFacts ReadJournal(const std::string& path);

}  // namespace crashtest
