// Checks an event index ring of a data folder against the invariants of its format: the header
// (magic, kind, the site of its folder), a length that holds a ring, positions on the ring's
// slots, entries whose times do not go back, and each entry against the index record it names
// in a box of the site (a record the box counts, holding the entry's item number and frame).
//
// What a writer that runs, or one that was interrupted, leaves is told apart from damage:
// - Not counted yet: entries that name records the write box's header does not count yet
//   belong to the box that grows.
// - Leftovers: entries that name records beyond the count of a box that is no longer written,
//   or records that a resumed recording wrote again (the record holds a newer frame than its
//   entry).
// Neither is damage; both are counted per box rather than listed.
//
// Files are read through the Env given, a bounded chunk of slots at a time; every position
// taken from a file is checked against the file's length before it drives a read. Nothing is
// printed and nothing is written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "box/Findings.h"
#include "format/TimeIndex.h"
#include "platform/Env.h"
#include "platform/Types.h"

namespace dvr {

// The index file of the box that carries a box id: its logical path, or empty text when no box
// of the site carries that id.
using BoxIndexLocator = std::function<std::string(int32_t boxId)>;

// What an entry of a ring is.
enum class EntryVerdict {
  kSound,
  kUncounted,  // it names a record the write box's header does not count yet
  kLeftover,   // it names a record beyond another box's count, or one written again since
  kDamaged,
};

// What the check of a ring found.
struct RingFindings {
  enum class State {
    kSound,
    kMissing,        // there is no file
    kUnreadable,     // its header, length or positions do not describe a ring, or a read failed
    kEntriesToDrop,  // a sound ring with entries that are not sound
  };
  State state = State::kUnreadable;
  bool damagedEntries = false;  // some of the entries to drop are damaged
  Findings damages;
  std::vector<Finding> leftovers;  // one per box
  std::vector<Finding> uncounted;  // one per box
  uint64_t leftoverEvents = 0;
  uint64_t uncountedEvents = 0;
};

class RingCheck {
 public:
  // Checks the rings of `site`, whose entries name the boxes that `locate` finds; `writeBox` is
  // the box being written (0 for none).
  RingCheck(Env* env, const GUID& site, BoxIndexLocator locate, int32_t writeBox);

  // Checks the ring of `kind` in `folder` ("<drive>:\ZRV\<site>").
  RingFindings Check(const std::string& folder, int kind);

  using EntryVisit = std::function<void(const tagTimeIndex& entry, EntryVerdict verdict)>;

  // Hands each entry of the ring at `path`, in ring order, with its verdict to `visit`, up to
  // the end of the ring or of the whole slots the file holds: 0; 1106 when the file cannot be
  // opened; 1103 when its header is short, its length holds no ring or its positions lie off its
  // slots (nothing is visited then).
  int32_t VisitEntries(const std::string& path, const EntryVisit& visit);

 private:
  Env* env_;
  GUID site_;
  BoxIndexLocator locate_;
  int32_t writeBox_;
};

}  // namespace dvr
