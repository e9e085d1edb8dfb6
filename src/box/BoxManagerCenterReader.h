// The reader a center uses on its own copies of a site's boxes. A copy is segmented: it carries
// the site's record count and camera mask from its creation, but only the sub-blocks of 1024
// records that were fetched are present, and only the payloads that were fetched are stored.
// The reader opens both files read-write, so that fetched sub-blocks and payloads can be stored
// through it, and its moves know about missing sub-blocks.
//
// A copy is built from what a peer sent. The reader trusts none of it beyond its bounds: a count
// above 1024 * 1024 records is refused when loading, a record of a present sub-block that does
// not lie whole in the .bix file, or whose payload does not lie inside the .box file, ends a move
// with 1103, and every move ends after at most one look at each record and sub-block.
#pragma once

#include <cstdint>
#include <string>

#include "box/BoxManagerReader.h"

class CBoxManagerCenterReader : public CBoxManagerReader {
 public:
  explicit CBoxManagerCenterReader(dvr::Env* env = nullptr);
  ~CBoxManagerCenterReader() override;

  // Closes any open box and opens both files of `basePath` read-write; the mode is kept as the
  // open flags whatever it holds. The record count is the header's, unchanged. The current
  // record is 0. 0; OpenBox's code: 1101 when a file cannot be opened read-write, 1103 when a
  // header is short or foreign, and 1103 also for a count above 1024 * 1024 records (the box is
  // closed after a failure).
  int32_t LoadBox(const std::string& basePath, int32_t mode) override;
  // Current record 0, stop flag cleared, files closed, open flags 0; always 0.
  int32_t CloseBox() override;
  // Moves to the next record that passes the filters (see CBoxManagerReader::MoveFrame). The
  // start: record 0 with kMoveFromFirst, the last record with kMoveFromLast, else the current
  // one. The move examines the start itself with kMoveTestStart or when the flags give no
  // direction, else the record one step beyond it; a move without a direction steps backward.
  //
  // A record whose sub-block is missing ends the move with 2705 and that sub-block's number in
  // *subBlock (when not null); with kMoveSkipMissing the move goes on instead with the nearest
  // present sub-block that way (its first record forward, its last one backward), and ends with
  // 2703 or 2704 when there is none. A record found gives its sub-block through *subBlock.
  //
  // Results: 1004 not open or no camera selected; 1003 kMoveToTarget without a target; 2703
  // (forward) or 2704 (backward) at once when no selected camera occurs in the copy; 1001 when
  // the start lies outside the box in a direction the flags do not name; 2703 / 2704 at the end
  // or the start of the copy; 2501 the target was passed; 2706 another minute; 3101 stopped;
  // 1103 a record of a present sub-block lies beyond the .bix file, or the payload of the
  // record found beyond the .box file. A found record without a payload gives, with
  // kMoveLoadFrame, a frame holding the record only.
  int32_t MoveFrame(int32_t flags, int32_t camera, const tagBOX_FRAMEID* target, int32_t minute,
                    int32_t* subBlock, CZFrame** frame) override;

 private:
  // What examining one record decides: found, passed over, or a result that ends the move.
  int32_t TestRecord(int32_t flags, int32_t camera, const tagBOX_FRAMEID* target, int32_t minute,
                     const tagBOX_INDEX& record);
  // For a record in missing sub-block n: the first record to examine in the nearest present
  // sub-block the move goes (*current), or the result that ends the move.
  int32_t SkipMissing(int32_t flags, int32_t n, int64_t* current);
  // The first record examined: the start with kMoveTestStart, else one step beyond it.
  int64_t FirstRecord(int32_t flags) const;
  // True when record k lies whole in the .bix file; the record is read into *record.
  bool ReadWholeRecord(int64_t k, tagBOX_INDEX* record);
};
