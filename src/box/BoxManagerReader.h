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
  // A segmented box is a center's copy of a site's box, created from the site's index header and
  // filled as it is fetched: sub-blocks of 1024 records (WriteIndex), then payloads (SetData,
  // WriteData). Sub-block n holds records 1024 * n to 1024 * n + 1023 and is present when its
  // abySubBlock entry is nonzero; the table has 1024 entries, so a copy holds at most 1024 * 1024
  // records, and the storing operations treat records beyond that as outside the box.
  //
  // The storing operations need both files open read-write (1004 otherwise). A payload is
  // appended at the end of the .box file and its record then points to it, so storing a payload
  // again appends it again and the record points to the newer copy. Payloads go to disk before
  // the record that points to them, records before the table entry that marks them present. A
  // write error reaches the caller as CFileException; what it interrupted is not marked present
  // and the caller's frame keeps its record. Numbers that come from a peer (sub-block numbers,
  // counts, item numbers, record sizes) are checked before anything is written: a refused call
  // leaves both files as they were.

  // The sub-block of the record whose identity equals *id (binary search over the box, as
  // SearchFrame by identity), or of the last record when id is null. The current record is not
  // moved. 0; 2501 when there is no such record (or no record at all); 1004 when not open; 1003
  // for a null output.
  virtual int32_t GetSubID(const tagBOX_FRAMEID* id, int32_t* subBlock);
  // The sub-block of record `record`: record / 1024. 0; 1003 for a negative record or a null
  // output.
  int32_t GetSubID(int32_t record, int32_t* subBlock);
  // 0 when sub-block n is present; 2708 when it is not or lies outside 0 to 1023; 1004 when not
  // open.
  int32_t IsSubBlockValid(int32_t subBlock);
  // The catalogue that OverWriteCheck asks; not owned. Always 0.
  virtual int32_t SetConstitutionData(dvr::BoxReuseCheck* catalogue);
  // Stores `length` bytes as the payload of the record whose identity equals *id (binary search
  // from record 0): the record gets the new offset and size and is written back in place. Needs
  // kOpenRead or kOpenStore. 0; 1004 not open so; 2501 no written record with that identity in
  // the .bix file within the box; 1003 for a null identity, null data with a nonzero length or
  // a length above CZFrame::kMaxDataSize; 1001 when the .box file would pass 4 GiB.
  virtual int32_t SetData(const tagBOX_FRAMEID* id, const void* data, uint32_t length);
  // Stores a fetched frame: its payload (the record's dwDataSize bytes of the frame's data) is
  // appended, the frame's record gets the payload's offset and is written over record
  // dwItemNo - 1. Needs kOpenRead or kOpenStore. 0; 1004 not open so; 2501 when dwItemNo is 0 or
  // above the count; 1003 for a null frame or a dwDataSize above the frame's data; 1005 for a
  // frame without a record; 1001 when the .box file would pass 4 GiB.
  virtual int32_t SetData(CZFrame* frame);
  // Stores `count` fetched frames as SetData(frame) stores one, with one sync of each file for
  // all of them: every payload is appended and made durable, then every record is written and
  // the .bix file made durable once. Each frame is checked before anything is written, so a
  // refused batch leaves both files as they were; *refused (when not null) gets the index of the
  // frame refused, -1 when none was. The frames' records get their payloads' offsets. Codes as
  // SetData's, and 1003 for a null array with a count above 0 or a negative count.
  int32_t SetDataBatch(CZFrame* const* frames, int32_t count, int32_t* refused = nullptr);
  // The site's side: copies the records of sub-block n into `records`. *count gives the room of
  // the output in records and, on return, the records of the sub-block (1024, fewer for the
  // last one, 0 for the one just after a count that is a multiple of 1024). The table is not
  // consulted. 0; 1004 when not open; 1003 when n is negative, above count / 1024 or above 1023,
  // or for a null argument; 1001 when the sub-block is larger than the room (*count unchanged)
  // or cannot be read whole (the records that did not arrive are zero).
  virtual int32_t GetIndexSubBlock(int32_t subBlock, tagBOX_INDEX* records, int32_t* count);
  // Exact search for *id within present sub-block n; the record found becomes current. Only
  // records below the count that lie in the .bix file are examined. 0; 1004 when not open; 2705
  // when n is not present or outside 0 to 1023; 2501 not found (the current record is then the
  // one after the last examined); 1003 for a null identity.
  virtual int32_t SearchFrameRemote(int32_t subBlock, const tagBOX_FRAMEID* id);
  // Stores `count` fetched records as sub-block n, unchanged, then marks it present in the table
  // and writes the whole index header. 0; 1004 when the files are not open read-write; 1003 when
  // n lies outside 0 to 1023 or wholly beyond the count, when count is negative, above 1024 or
  // above the records of sub-block n, or for null records.
  virtual int32_t WriteIndex(int32_t subBlock, const tagBOX_INDEX* records, int32_t count);
  // Stores `length` bytes as the payload of record itemNo - 1, which gets the new offset and size
  // and is written back in place. 0; 1004 when the files are not open read-write; 1003 when
  // itemNo lies outside 1 to count, for null data with a nonzero length or a length above
  // CZFrame::kMaxDataSize; 1001 when the .box file would pass 4 GiB.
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
  // Seeks the .bix file to the start of sub-block n. 0; 1001 when n is negative, no .bix file is
  // open or the seek does not land there.
  int32_t _MoveIndexOffset(int32_t n);
  // Writes `record` over record itemNo - 1 and makes the .bix file durable. 0; 1004 when the
  // files are not open read-write; 1003 when itemNo lies outside 1 to count (the header is never
  // written here) or for a null record.
  int32_t _WriteIndex(uint32_t itemNo, const tagBOX_INDEX* record);

  // The records a segmented box can hold: 1024 sub-blocks of 1024.
  static constexpr int64_t kMaxSegmentedRecords = int64_t{kSubBlockCount} * kSubBlockRecords;
  // The records the storing operations may reach: the count, at least 0, at most
  // kMaxSegmentedRecords.
  int64_t StorableCount() const;
  // True when both files are open read-write.
  bool CanStore() const;
  // Appends `length` bytes at the end of the .box file and makes them durable; *offset is where
  // they begin. 1001 (nothing written) when the payload would end beyond 4 GiB.
  int32_t AppendPayload(const void* data, uint32_t length, uint32_t* offset);
  // 0 when `frame` may be stored by SetData(frame), else SetData's code for it.
  int32_t CheckStorableFrame(CZFrame* frame) const;

  // True when a payload ending at `end` lies inside the .box file as last measured, measuring it
  // again only when the payload ends beyond that length. A length once seen bounds what is
  // allocated for a payload; a file cut since then gives a short read, which fails the load.
  bool PayloadInFrameFile(uint64_t end);

  // Stores a move's position, held to the int32 range.
  void SetCurrent(int64_t record);
  bool IsReadable() const { return (m_lOpenFlags & kOpenRead) != 0; }

  int32_t m_lCameraSelect = 0;
  int32_t m_lSensorSelect = -1;
  int32_t m_lCurrentOffset = 0;
  std::atomic<int32_t> m_bSearchStop{0};
  dvr::BoxReuseCheck* m_pConstitutionData = nullptr;
  uint64_t m_frameFileLength = 0;  // the .box file's length when last measured
};
