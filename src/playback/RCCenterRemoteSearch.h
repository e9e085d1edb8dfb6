// The read controller with which a monitoring station (center) plays back a site's recordings
// while it fetches them. The center keeps one flat folder of copies of the site's boxes, each a
// box file pair named by the box id in eight digits; a copy starts as the site's index header
// alone and is filled on demand with the sub-blocks of records and the frames that the
// application fetches from the site. Where a move needs what a copy lacks, it says so instead of
// skipping: 2705 names the missing sub-block, 2805 the box that has no copy, so that the
// application can fetch it and call again. The folder is never listed: copies are found by box id.
//
// Everything stored here came from another machine. Box ids, counts, sub-block numbers, item
// numbers, camera numbers and payload sizes are checked before they name a file, size, index or
// seek anything; a refused call leaves the copies as they were. A stored record never points to a
// payload the site's files held: it has one only once its frame has been stored here.
//
// One thread drives a controller; SearchStop may come from another and ends a move with 3101.
#pragma once

#include <cstdint>
#include <string>

#include "format/BoxFormat.h"
#include "outside/ZFrame.h"
#include "platform/Env.h"
#include "playback/ReadController.h"

class CRCCenterRemoteSearch : public CReadController {
 public:
  // The reader made by Create opens its files through `env`, the default Env when null.
  explicit CRCCenterRemoteSearch(dvr::Env* env = nullptr);
  ~CRCCenterRemoteSearch() override;

  // Works on the copies in `folder` (a trailing "\" is dropped): destroys what the controller
  // held, then makes a new reader that opens copies read-write. Always 0. Destroy (the base's)
  // deletes the reader; the copies stay on disk.
  int32_t Create(std::string folder);

  // Moves to the next record of the loaded copy that passes the filters, and from copy to copy by
  // box id when the flags name a direction. `flags` are the reader's move flags (the skip flag
  // 0x8 is ignored: a missing sub-block is always reported) plus:
  //   0x10000  first loads copy *box and makes its record `itemNumber` (1-based) current;
  //   0x20     first loads copy *box (its current record is then 0).
  // The start flags 0x1, 0x2 and 0x800000 hold for the whole call, also in the copies a move goes
  // on with (from their first record forward, their last backward). With 0x400000 a new frame,
  // the caller's, goes through *frame; a record whose payload is not stored yet gives a frame
  // holding the record only. `camera` is used with 0x80000 (0 to 31); `target` with 0x100000.
  //   0     found: *boxOut is the copy, *subBlockOut the record's sub-block.
  //   2705  the record reached lies in a sub-block the copy does not hold: *boxOut and
  //         *subBlockOut name it, and the record stays current, so that after the sub-block is
  //         stored (AddIndex) the same call with 0x800000 examines it.
  //   2805  the next (previous) box by id has no copy that opens: *boxOut names it, and no copy
  //         is open any more: after storing it, a call with 0x20, that box, the direction and
  //         0x1 (forward) or 0x2 (backward) with 0x800000 goes on from its first or last record.
  //   2804  a backward move passed box id 0; 2703 a forward move passed the highest box id.
  //   1112  no copy is open (and neither 0x10000 nor 0x20 was given).
  //   1101, 1103  the given copy is missing, or its headers are short or foreign (a copy whose
  //         header names another box id is foreign).
  //   2709  0x10000: itemNumber is 0 or above the copy's count + 1 (count + 1 is the end of the
  //         copy: a forward move from there goes on to the next box's first record).
  //   1004  before Create, or no camera selected; 1003 for a null or negative box with 0x10000
  //         or 0x20, a camera outside 0 to 31 with 0x80000 or a null target with 0x100000; the
  //         reader's 1001, 2501, 2706 and 3101.
  // The outputs may be null; the last argument but three is not used.
  int32_t MoveFrame(int32_t flags, int32_t camera, const tagBOX_FRAMEID* target,
                    uint32_t itemNumber, const tagIDENTIFY* box, int32_t unused,
                    tagIDENTIFY* boxOut, int32_t* subBlockOut, CZFrame** frame);

  // Creates the copy of a site's box from its index header: the header with every sub-block
  // marked missing, and an empty frame file. An existing copy of that box is replaced; when it is
  // the loaded copy, it is closed first (a move then answers 1112). 0; 1005 for a null header;
  // 1103 for a header of the wrong magic or version; 1003 for a negative box id or a count
  // outside 0 to 1024 x 1024 (no file is touched then); 1105 when a file cannot be created;
  // 1004 before Create.
  int32_t AddBox(const tagBOX_FILE_INDEXHDR* header);

  // Stores `count` fetched records as sub-block `subBlock` of the loaded copy, which marks the
  // sub-block present at once. The records' dwDataOffset and dwDataSize are cleared first, in
  // the caller's array too. 0; 1112 when no copy is open; 1004 before Create; 1003 when the
  // sub-block lies outside 0 to 1023 or beyond the count, the count is negative, above 1024 or
  // above the records of that sub-block, a record's camera is 32 or more, or records is null
  // with a nonzero count (the caller's array and the copy are then left as they were).
  int32_t AddIndex(int32_t subBlock, tagBOX_INDEX* records, int32_t count);
  // The same into copy *box, through a reader of its own: the controller's reader sees the new
  // sub-block of a copy it has loaded only after it loads that copy again. The codes above, but
  // 1101 or 1103 when the copy does not open (for 1112), and 1003 for a null or negative box.
  int32_t AddIndex(const tagIDENTIFY* box, int32_t subBlock, tagBOX_INDEX* records, int32_t count);

  // Stores a fetched frame (a frame or a rebuilt key frame of the site) into the loaded copy: its
  // payload is appended to the .box file and its record written over record dwItemNo - 1 with
  // the payload's new offset, which the frame's record then carries too. The frame stays the
  // caller's. The frame must be that record's: 0; 1004 before Create or when no copy is open; 1003
  // for a null frame or a dwDataSize above the frame's data; 1005 for a frame without a record;
  // 2501 when dwItemNo is 0 or above the count, or the frame's identity differs from the stored
  // record's; 2705 when the record's sub-block is not stored yet; 1001 when the .box file would
  // pass 4 GiB.
  int32_t WriteFrame(CZFrame* frame);
  // Stores `count` fetched frames of the loaded copy as WriteFrame stores one, with one sync of
  // each of the copy's files for the whole batch: the payloads are durable before any record
  // that points to them is written. Every frame is checked first: when one is refused nothing is
  // stored, *refused (when not null) gets its index and the result is WriteFrame's code for it;
  // otherwise *refused is -1. 1003 also for a null array with a count above 0 or a negative
  // count.
  int32_t WriteFrames(CZFrame* const* frames, int32_t count, int32_t* refused = nullptr);

  // 0 when the copy's .bix file exists (the .box file is not looked at); 1101 when it does not or
  // box is null or negative; 1004 before Create.
  int32_t IsBoxExist(const tagIDENTIFY* box);
  // 0 when sub-block `subBlock` of copy *box is present; 2708 when it is not (or lies outside 0
  // to 1023); 1101 or 1103 when the copy does not open; 1003 for a null or negative box; 1004
  // before Create.
  int32_t IsSubIDExist(const tagIDENTIFY* box, int32_t subBlock);
  // The record count of copy *box, the site's count when its header was fetched: from the loaded
  // copy's header when it is that box, else from the copy's file. 0; 1101 or 1103 when the copy
  // does not open; 1003 for a null argument or a negative box; 1004 before Create.
  int32_t GetItemCount(const tagIDENTIFY* box, uint32_t* count);

 protected:
  using CReadController::_LoadBox;
  // Loads copy *box into the controller's reader (read-write, the controller's selects). 0; 1101
  // or 1103 when it does not open (1103 also when its header names another box, which is then
  // closed); 1003 for a negative id; 1004 before Create.
  int32_t _LoadBox(const tagIDENTIFY* box);
  // Clears dwDataOffset and dwDataSize of `count` records; nothing when count <= 0.
  static void _ClearDataOffset(tagBOX_INDEX* records, int32_t count);

 private:
  // 0 when `frame` may be stored into the loaded copy, else WriteFrame's code for it.
  int32_t CheckFetchedFrame(CZFrame* frame);
  // The base path (without extension) of copy `boxId`.
  std::string CopyBasePath(int32_t boxId) const;
  // The box id of the loaded copy; false when no copy is open.
  bool LoadedBoxId(int32_t* boxId);
  // Goes on with the neighbouring copy after the reader reached the end (forward) or the start
  // of the loaded one. 0 when it is loaded; 2805 (*boxOut names it), 2804 or 2703 otherwise.
  int32_t StepToNeighbour(bool forward, tagIDENTIFY* boxOut);
  // Checks a fetched sub-block before anything is changed (see AddIndex).
  static int32_t CheckRecords(int32_t subBlock, const tagBOX_INDEX* records, int32_t count);
  // Stores a checked sub-block through `reader`.
  static int32_t StoreRecords(CBoxManagerReader* reader, int32_t subBlock, tagBOX_INDEX* records,
                              int32_t count);
  // Loads copy `boxId` into a reader of its own with open flags `mode`.
  int32_t LoadOwnReader(int32_t boxId, int32_t mode, CBoxManagerReader* reader);
};
