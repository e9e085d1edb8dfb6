// The read controller with which a recorder (site) answers a monitoring station's (center's)
// requests from its own boxes: where the frame for a time lies, a box's header, a sub-block of
// 1024 index records, a frame, and a key frame rebuilt for a frame that cannot be decoded alone.
// Each request names its box, which is looked up in the catalogue and opened afresh; nothing is
// kept between requests but the loaded box. Boxes are read as they are now: a box the recorder
// has reused since the center learnt of it is simply read as it now is.
//
// Everything a center passes in (box ids, item numbers, sub-block numbers, room counts) comes from
// another machine: each is checked before it reads anything.
#pragma once

#include <cstdint>

#include "format/BoxFormat.h"
#include "outside/ZFrame.h"
#include "platform/Env.h"
#include "playback/ReadController.h"

class CRCSiteRemoteSearch : public CReadController {
 public:
  // The reader made by Create opens its files through `env`, the default Env when null.
  explicit CRCSiteRemoteSearch(dvr::Env* env = nullptr);
  ~CRCSiteRemoteSearch() override;

  // Serves requests on the recorder's catalogue and total index manager (not owned); the camera
  // select becomes -1 (every camera). Always 0.
  int32_t Create(CConstitutionData* catalogue, CTotalIndexManager* totalIndex);

  // Every request below answers 1004 before Create (or after Destroy); the named box's catalogue
  // codes (2401, 2501) when it is not catalogued, and the box's load codes (1101, 1103) when it
  // cannot be opened. Frames handed out belong to the caller.

  // Where the frame of the event of `kind` nearest to gmtTime lies (among the earliest at or
  // after its minute when forward is nonzero, else the latest at or before it): its time, box,
  // sub-block ((item number - 1) / 1024), item number and identity. The event's box must be
  // catalogued and open. 1003 for a bad kind or a null output; 2501 when no event is found.
  int32_t SearchFrame(int32_t gmtTime, int forward, int32_t kind, int32_t* frameTime,
                      tagIDENTIFY* box, int32_t* subBlock, uint32_t* itemNumber,
                      tagBOX_FRAMEID* frameId);

  // The box's index header as the reader settled it at load (its count may be below the one on
  // disk while the box is written). 1003 for a null box or output.
  int32_t GetBoxHeader(const tagIDENTIFY* box, tagBOX_FILE_INDEXHDR* header);

  // The records of one sub-block of the box (1024, fewer for the last one): *count is the room
  // of `records` on entry and the records given on return. The reader's codes: 1001 when the room
  // is too small (*count unchanged), 1003 for a sub-block outside the box or a null argument.
  int32_t GetIndexBlock(const tagIDENTIFY* box, int32_t subBlock, tagBOX_INDEX* records,
                        int32_t* count);

  // The frame (record and payload) of item number `itemNumber` (1 to the box's count) through
  // *frame. 2709 for an item number outside that range, 1003 for a null argument, 1103 when the
  // payload lies beyond the .box file (no frame is given).
  int32_t GetFrame(const tagIDENTIFY* box, uint32_t itemNumber, CZFrame** frame);

  // The frame of item number `itemNumber` rebuilt as a self-contained key frame: the frames of
  // its camera are decoded from the previous key frame of that camera (also for a key frame
  // itself; across earlier boxes of the catalogue when need be) up to the target, and the last
  // picture is encoded again as one key frame of the same codec and size. The result carries
  // the target's record with byKeyFrame 1, bit 0x1 of dwStatus cleared and dwDataSize the new
  // payload's size. 2709 for an item number outside 1 to the box's count; 2405 when the camera
  // has no key frame before the target in this box or an earlier one; 2404 when the catalogue
  // ends before the target is reached again; 2501 when the camera's frames pass the target's
  // identity without meeting it; 3101 when stopped (SearchStop); 1004 when the key-frame maker
  // has no codec for the key frame's image format (0 or unknown, or one this machine lacks);
  // 1103 when the chain gives no picture to encode (damaged video). On a failure no frame is
  // given and *frame is null.
  int32_t GetIFrame(const tagIDENTIFY* box, uint32_t itemNumber, CZFrame** frame);

 private:
  // Finds the named box in the catalogue (the position follows it when `keepPosition`) and loads
  // it.
  int32_t OpenNamedBox(const tagIDENTIFY* box, bool keepPosition);
  // 2709 unless itemNumber lies within 1 to the loaded box's count.
  int32_t CheckItemNumber(uint32_t itemNumber);
  // The checks GetFrame and GetIFrame share: the controller is created, the arguments are there
  // (*frame is null from then on), the named box is open with its position followed, and the
  // item number lies in it.
  int32_t OpenItem(const tagIDENTIFY* box, uint32_t itemNumber, CZFrame** frame);
  // Moves backward over the camera's key frames from the current record, across earlier boxes,
  // and gives the first key frame met.
  int32_t FindPreviousKeyFrame(int32_t camera, CZFrame** keyFrame);
};
