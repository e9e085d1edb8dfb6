// Makes an event index ring of a data folder anew without touching the folder's other rings:
// from the entries a caller keeps of the old ring, or from the folder's boxes when the old ring
// cannot be read.
//
// What the boxes tell: every key frame's record is a Time event of its camera, so a Time ring
// comes back whole (but for the events of frames that are no longer in a box). The records do
// not say which frames were PreAlarm, Sensor or Motion events, so those rings come back empty.
//
// The new ring is written beside the old one ("<name>.new") and renamed into its place once it
// is whole and durable, so a kill leaves either ring, never half of one. A ring that is replaced
// because it is damaged is kept aside under "<name>.damaged" (".damaged.2" and so on when that
// name is taken), never destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "eventindex/IndexManager.h"
#include "format/TimeIndex.h"
#include "platform/Env.h"
#include "platform/Types.h"

namespace tool {

// The length of each event index ring a recorder makes, unless told otherwise: a 44-byte header
// and 65536 slots of 48 bytes.
constexpr int kDefaultRingLength = 44 + 48 * 65536;

class RingWriter {
 public:
  // Makes the empty new ring of `kind` for the data folder `folder` ("<drive>:\ZRV\<site>"),
  // `length` bytes long. Fails when it cannot be made.
  RingWriter(dvr::Env* env, const GUID& site, std::string folder, int kind, int length);
  // Removes the new ring unless it was committed.
  ~RingWriter();
  RingWriter(const RingWriter&) = delete;
  RingWriter& operator=(const RingWriter&) = delete;

  // Appends an entry (when the ring is full, its oldest entry goes). Entries come in time order.
  void Add(const tagTimeIndex& entry);
  uint32_t added() const { return added_; }
  // The entries the new ring holds (at most one less than its slots).
  uint32_t held() { return ring_.GetIndexCount(); }

  // Makes the new ring durable and puts it in place of the old one. With `setAside` the old one
  // (when there is one) is kept under a free "<name>.damaged" name, which is returned (empty
  // otherwise). Fails when a rename fails.
  std::string Commit(bool setAside);

 private:
  dvr::Env* env_;
  std::string folder_;
  std::string path_;     // the ring's own path
  std::string newPath_;  // where the new ring is written
  CIndexManager ring_;
  uint32_t added_ = 0;
  bool committed_ = false;
};

// The length a ring of `kind` made anew in `folder` takes: the old file's when it can hold a
// ring of two slots and fits a ring's offsets, else the folder's Time ring's when that one is
// sound, else `fallback`.
int RingLengthFor(dvr::Env* env, const std::string& folder, int kind, int fallback);

// Adds to `writer` the events of `kind` that the boxes of `folder` hold (see above), the boxes
// whose index header carries the site and the index magic, by the box id that header carries;
// the records each header counts (or, for a header that does not count them, those whose item
// numbers follow on), each key frame of a camera 0 to 31 whose time does not go back. Returns
// the events added. Every count is bounded by the length of its file.
uint32_t AddEventsFromBoxes(dvr::Env* env, const GUID& site, const std::string& folder, int kind,
                            RingWriter* writer);

// What RebuildRing did.
struct RebuiltRing {
  int kind = 0;
  uint32_t events = 0;   // events it holds
  std::string setAside;  // where the damaged ring was kept; empty when there was none
};

// What the ring was rebuilt with: "rebuilt from the boxes with 210 Time events", or for the other
// kinds "made anew, empty: the boxes do not tell which frames were Motion events".
std::string RebuiltText(const RebuiltRing& ring);

// Replaces the ring of `kind` in `folder` by one rebuilt from the folder's boxes, keeping the
// old file aside.
RebuiltRing RebuildRing(dvr::Env* env, const GUID& site, const std::string& folder, int kind,
                        int fallbackLength);

}  // namespace tool
