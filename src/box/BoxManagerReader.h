// The abstract reader of one box. It keeps a current record, filters records by a camera select
// and a sensor select, finds records by frame identity and by time, and hands frames out as
// CZFrame objects. Each kind of reader opens its boxes (LoadBox) and steps through the records
// (MoveFrame) in its own way.
//
// Record numbers count from 0. Unless an operation says otherwise, a record number is the
// caller's to keep within the box: a record beyond the end of the .bix file reads as an unwritten
// record (all zero bytes).
//
// One thread drives a reader. The search stop flag is the one member that another thread writes
// (SetSearchStop) while a move runs; a move reads it before each record it examines.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "box/BoxManagerBase.h"
#include "box/BoxReuseCheck.h"
#include "outside/ZFrame.h"

class CBoxManagerReader : public CBoxManagerBase {
 public:
  // Open flags (the mode given to LoadBox, kept in m_lOpenFlags).
  static constexpr int32_t kOpenRead = 0x02;            // reading: record access needs it
  static constexpr int32_t kOpenKeepCount = 0x08;       // take the header's count unchanged
  static constexpr int32_t kOpenStore = 0x10;           // fetched data may be stored into the box
  static constexpr int32_t kOpenOverWriteCheck = 0x20;  // OverWriteCheck asks the catalogue

  // MoveFrame flags.
  static constexpr int32_t kMoveFromFirst = 0x1;    // start from record 0
  static constexpr int32_t kMoveFromLast = 0x2;     // start from the last record
  static constexpr int32_t kMoveSameMinute = 0x4;   // a record of another minute ends the move
  static constexpr int32_t kMoveSkipMissing = 0x8;  // segmented boxes: skip missing sub-blocks
  static constexpr int32_t kMoveKeyFrame = 0x10;    // key frames only
  static constexpr int32_t kMoveForward = 0x20000;
  static constexpr int32_t kMoveBackward = 0x40000;
  static constexpr int32_t kMoveOneCamera = 0x80000;   // only the camera argument's records
  static constexpr int32_t kMoveToTarget = 0x100000;   // stop on the target identity
  static constexpr int32_t kMoveLoadFrame = 0x400000;  // give the record's frame back
  static constexpr int32_t kMoveTestStart = 0x800000;  // examine the starting record itself

  // CheckSelect kinds.
  static constexpr int32_t kSelectCamera = 0;
  static constexpr int32_t kSelectSensor = 2;

  // A closed reader that selects no camera and every sensor. Files are opened through `env`,
  // the operating system when null.
  explicit CBoxManagerReader(dvr::Env* env = nullptr);
  ~CBoxManagerReader() override;

  // Current record 0, stop flag cleared, then the files are closed; always 0. The selects and
  // the catalogue survive.
  int32_t CloseBox() override;

  // --- Segmented boxes ---------------------------------------------------------------------------
  //
  // This reader keeps no segmented copy: GetSubID, SetData, GetIndexSubBlock,
  // SearchFrameRemote, WriteIndex and WriteData answer 1004 (not supported) and touch nothing.
  // The present sub-blocks of a segmented box are those whose abySubBlock entry is nonzero.

  virtual int32_t GetSubID(const tagBOX_FRAMEID* id, int32_t* subBlock);
  // The catalogue that OverWriteCheck asks; not owned. Always 0.
  virtual int32_t SetConstitutionData(dvr::BoxReuseCheck* catalogue);
  virtual int32_t SetData(const tagBOX_FRAMEID* id, const void* data, uint32_t length);
  virtual int32_t SetData(CZFrame* frame);
  virtual int32_t GetIndexSubBlock(int32_t subBlock, tagBOX_INDEX* records, int32_t* count);
  virtual int32_t SearchFrameRemote(int32_t subBlock, const tagBOX_FRAMEID* id);
  virtual int32_t WriteIndex(int32_t subBlock, const tagBOX_INDEX* records, int32_t count);
  virtual int32_t WriteData(uint32_t itemNo, const void* data, uint32_t length);
  // Places `time` against the records of the present sub-blocks: *position -1 before the first
  // one, 1 after the last one, else 0 (both ends belong to the box). 0; 1004 when not open;
  // 2701 when no sub-block is present; 1003 for a null output.
  virtual int32_t TimeCompare(int32_t time, int32_t* position);

  // --- Searches ------------------------------------------------------------------------------

  // Binary search for the record whose identity equals *id, over records firstRecord to
  // count - 1 (which must ascend by identity). The result becomes the current record, -1 when
  // there is none (2501). 1004 without kOpenRead; 1003 for a null identity.
  virtual int32_t SearchFrame(const tagBOX_FRAMEID* id, int32_t firstRecord);
  // Linear search by time over the present sub-blocks of a segmented box; the record found
  // becomes current. Forward (nonzero): the first record whose time is at least `time`;
  // backward: the last one whose time is at most `time`. Only records below the count that lie
  // in the .bix file are examined. 2501 when there is none, 2701 when no sub-block is present,
  // 1004 when not open.
  virtual int32_t SearchFrame(int32_t time, int32_t forward);
  // Makes `record` current and gives its frame through *frame (when frame is not null; the
  // caller deletes it). 1004 without kOpenRead; 1103 when the payload lies beyond the .box file
  // (no frame is made, *frame is null).
  virtual int32_t GetFrameOffset(int32_t record, CZFrame** frame);

  // --- Selects -------------------------------------------------------------------------------

  // Bit n selects sensor n (camera n); camera select 0 selects nothing, sensor select -1 every
  // sensor. Always 0 (the getters 1003 for a null output).
  virtual int32_t GetSensorSelect(int32_t* mask);
  virtual int32_t SetSensorSelect(int32_t mask);
  virtual int32_t SetCameraSelect(int32_t mask);
  virtual int32_t GetCameraSelect(int32_t* mask);

  // --- Moving and opening ----------------------------------------------------------------------

  // Moves the current record to the next record that passes the filters, in the direction the
  // flags give (kMove*), and answers 0 there. With kMoveLoadFrame the record's frame is given
  // through *frame. Results: 1003 no direction; 1004 not open or no camera selected; 2501 the
  // target identity was passed; 2703 end of the box moving forward; 2704 start moving
  // backward; 2706 another minute; 3101 stopped; 1103 the frame's payload lies beyond the .box
  // file; a reader of segmented boxes adds its own.
  virtual int32_t MoveFrame(int32_t flags, int32_t camera, const tagBOX_FRAMEID* target,
                            int32_t minute, int32_t* subBlock, CZFrame** frame) = 0;
  // Closes any open box and opens `basePath` with the open flags `mode`.
  virtual int32_t LoadBox(const std::string& basePath, int32_t mode) = 0;

  // kind 0: camera select AND the header's camera mask; kind 2: sensor select AND the header's
  // sensor mask. 0; 1003 for another kind or a null output.
  int32_t CheckSelect(int32_t kind, int32_t* mask);
  // Sets the stop flag; a running move then answers 3101 before the next record it examines,
  // and so does every move after it until the flag is cleared (or the box is closed). Safe to
  // call from any thread. Always 0.
  int32_t SetSearchStop(int32_t flag);
  // Makes `record` current; record = count is allowed. 1004 without kOpenRead; 2709 when record
  // is above the count, both taken unsigned: a negative record is refused, except against a
  // negative count (kept as the header says under kOpenKeepCount), which lets every record pass.
  int32_t SetCurrentOffset(int32_t record);
  // Binary search by time from record 0; the record hit, or one of the two records around the
  // time (whichever was read last), becomes current. 0; 1004 when not open.
  int32_t LineSearch(int32_t time);
  // -1 when `time` lies before the first record, 1 when it lies after the minute of the last
  // record (its time + 59), else 0. A box without records answers -1. 1004 when not open.
  int32_t TimeCheck(int32_t time);
  // Reads the last record. 0; 1004 when not open; 2701 when the count is 0 or below; 1003 for a
  // null output.
  int32_t GetLastIndex(tagBOX_INDEX* record);
  // Opened with kOpenOverWriteCheck: 2707 when the catalogue's lowest box id is now above this
  // box's id (the recorder has reused the box), else 0. Without that flag, or without a
  // catalogue, 0 without asking.
  int32_t OverWriteCheck();

 protected:
  // When frame is not null: makes a new CZFrame for `record` (record m_lCurrentOffset when
  // null) holding the record and its dwDataSize payload bytes read from dwDataOffset, and gives
  // it through *frame (the caller deletes it). A record without payload gives a frame holding
  // only the record. Answers 1; 0 when the payload does not lie inside the .box file or is
  // above CZFrame::kMaxDataSize: nothing is allocated then and *frame is null.
  int32_t _LoadZFrame(CZFrame** frame, const tagBOX_INDEX* record = nullptr);
  // True when the record's camera (bit number modulo 32) is in the camera select and its sensor
  // (likewise) in the sensor select. `extra` is not used.
  bool _IsMatchItem(const tagBOX_INDEX* record, int32_t extra = 0);
  // The record in firstRecord to count - 1 whose identity equals *id, -1 when there is none.
  int32_t _BinSearch(const tagBOX_FRAMEID* id, int32_t firstRecord);
  // The record in firstRecord to count - 1 whose time equals `time`, else the last record the
  // search read (firstRecord when the range is empty).
  int32_t _BinSearch(int32_t time, int32_t firstRecord);

  // Sub-blocks present in the header's table (-1 when there is none): the lowest, the highest,
  // the lowest above n (from 0 when n is negative), the highest below n (from 1023 when n is
  // 1024 or more); and whether n lies in 0 to 1023 and is present.
  int32_t _GetFirstSubItem();
  int32_t _GetLastSubItem();
  int32_t _GetNextSubItem(int32_t n);
  int32_t _GetPrevSubItem(int32_t n);
  bool _IsValidSubID(int32_t n);

  // Stores a move's position, held to the int32 range.
  void SetCurrent(int64_t record);
  bool IsReadable() const { return (m_lOpenFlags & kOpenRead) != 0; }

  int32_t m_lCameraSelect = 0;
  int32_t m_lSensorSelect = -1;
  int32_t m_lCurrentOffset = 0;
  std::atomic<int32_t> m_bSearchStop{0};
  dvr::BoxReuseCheck* m_pConstitutionData = nullptr;
};
