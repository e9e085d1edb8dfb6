// The reader of boxes on the recorder's own disks, also while the writer fills them. It opens a
// box read-only and decides for itself how many records are valid instead of trusting the
// header on disk, which lags behind the writer until the writer next writes it. The files are
// never changed by this reader: they are opened read-only, so the storing operations of
// segmented boxes (WriteIndex, SetData, WriteData) answer 1004.
//
// A record counts as written when its dwItemNo is not 0 and its camera is at most 15. The count
// is fixed when the box is loaded: records the writer appends afterwards are seen after the
// next LoadBox.
#pragma once

#include <cstdint>
#include <string>

#include "box/BoxManagerReader.h"

class CBoxManagerLocalWriteReader : public CBoxManagerReader {
 public:
  explicit CBoxManagerLocalWriteReader(dvr::Env* env = nullptr);
  ~CBoxManagerLocalWriteReader() override;

  // Closes any open box, opens `basePath` read-only and fixes the record count in memory:
  // with kOpenKeepCount the header's count stands as it is; otherwise a count whose last record
  // is not written becomes 0, and a negative count (not recorded) is found by scanning the
  // index for the end of the ascending identities. 0; 1003 when the mode lacks kOpenRead (the
  // reader is closed); OpenBox's code (1101, 1103) when the box cannot be opened.
  int32_t LoadBox(const std::string& basePath, int32_t mode) override;
  // Current record 0, then as the base reader; always 0.
  int32_t CloseBox() override;
  // Steps through every record of the box (see CBoxManagerReader::MoveFrame); the sub-block
  // output is not written and kMoveSkipMissing has no effect. Before stepping, 1004 when no box
  // is open or no camera is selected, and 2703 (forward) or 2704 (backward) at once when no
  // selected camera occurs in the box. Only the records 0 to count - 1 are examined: a move
  // whose first record would lie before record 0 going forward, or after the last record going
  // backward, starts at that end of the box instead. A record that lies wholly beyond the end of
  // the .bix file (a count kept with kOpenKeepCount may reach there) is never found: a move passes
  // over it, forward to the end of the box, backward to the last record in the file. While the
  // stop flag is set, every move that gets past these tests answers 3101, also one that would
  // find no record left to examine; a stopped move has taken its first step already, so the
  // current record is then the one it did not examine, which a later move examines only with
  // kMoveTestStart.
  int32_t MoveFrame(int32_t flags, int32_t camera, const tagBOX_FRAMEID* target, int32_t minute,
                    int32_t* subBlock, CZFrame** frame) override;

  // Reads record `record` into *out. 0; 1004 when the mode lacks kOpenRead; 1003 for a null
  // output.
  int32_t GetIndex(int32_t record, tagBOX_INDEX* out);
  // Does nothing; 0.
  int32_t GetIndexBlock(int32_t subBlock, tagBOX_INDEX* records, int32_t count);

 protected:
  // Fixes the record count of a box just opened (see LoadBox); 0.
  int32_t _FindLastPosition();

 private:
  // What a move looks for, as its arguments give it.
  struct MoveRequest {
    int32_t flags;
    int32_t camera;
    const tagBOX_FRAMEID* target;
    int32_t minute;
    bool forward;
    int64_t Step() const { return forward ? 1 : -1; }
  };

  static bool IsWritten(const tagBOX_INDEX& record);
  // The records from the start of the index up to the first one that is not followed by a
  // greater identity; 0 when the index holds no record place.
  int32_t ScanAscendingRecords();

  // The start of a move. The checks made before anything is read: 1004, 1003 for a target move
  // without a target, 2703 or 2704 when no selected camera occurs in the box; else 0.
  int32_t RefuseMove(int32_t flags, const tagBOX_FRAMEID* target) const;
  // The record the flags start from: record 0, the last record or the current one.
  int64_t StartRecord(int32_t flags) const;
  // +1 forward, -1 backward, 0 when the flags give no direction.
  static int64_t StepOf(int32_t flags);
  // The first record examined: the start itself with kMoveTestStart, else the one a step
  // beyond it, held to the box's edge the move starts from.
  int64_t FirstRecordExamined(const MoveRequest& request, int64_t start) const;
  // Examines records from `current` on until one is found (0, the current record is then that
  // one, its frame loaded on request) or the move ends with its result.
  int32_t Walk(const MoveRequest& request, int64_t current, CZFrame** frame);

  // The test of one record: found, passed over, or the result that ends the move (2706, 2501).
  // A record that lies wholly beyond the end of the .bix file (inFile false) is never found.
  int32_t TestRecord(const MoveRequest& request, const tagBOX_INDEX& record, bool inFile);
  // A target move: found on the target, 2501 beyond it in the moving direction, else passed
  // over.
  static int32_t TestAgainstTarget(const MoveRequest& request, const tagBOX_INDEX& record);
  // The step: the next record to examine after `current`. Past a record beyond the end of the
  // .bix file the move leaps over every record that reads as the same zeros.
  int64_t NextRecord(const MoveRequest& request, int64_t current, bool inFile);
};
