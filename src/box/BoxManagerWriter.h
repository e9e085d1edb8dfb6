// Appends frames to one box. Each payload goes to the end of the written part of the .box file
// and each record to the next free place of the .bix file, while the header's count and masks
// grow in memory; the header reaches the disk only through WriteIndexHeader (or SetFileHeader).
// The writer is given the planned sizes of both files, tells its caller how much room is left
// within them, and can resume a box written before. Write itself never checks room: the caller
// asks first and changes boxes when one is full.
//
// Frames reach the files in batches: Write keeps payloads and records in memory and writes
// them out, payloads first, in large pieces that start on 64 KiB boundaries of the .box file
// (the page cache is cheapest to fill so). Everything kept is written before the header is (by
// WriteIndexHeader or SetFileHeader), and by Flush, ReOpen, SeekEndPos, MoveWriteIndexPosition,
// WriteIndexBuf and CloseBox. Readers trust the count a written header holds, so they see the
// same frames as if each had been written at once, and a crash loses only frames that no header
// counted. A resumed box whose header does not count its records (a negative count) is read by
// scanning its records: there each frame is written at once, until a header write counts them.
//
// File errors raised while reading or writing (CFileException) reach the caller. When one
// passes, the count, the write position and the masks stay as they were before the call, so the
// next Write continues where the last complete one ended; frames kept in memory stay kept, and
// the next call that writes them out tries again. CloseBox (and the destructor) write what is
// kept as far as they can and report nothing.
//
// One thread drives a writer. Readers of the same box use their own file handles and see the
// header that WriteIndexHeader last wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "box/BoxManagerBase.h"
#include "outside/ZFrame.h"

class CBoxManagerWriter : public CBoxManagerBase {
 public:
  // Open modes (the mode of LoadBox). 0x2 is not kept in m_lOpenFlags.
  static constexpr int32_t kModeNew = 0x1;
  static constexpr int32_t kModeNotKept = 0x2;
  static constexpr int32_t kModeResume = 0x4;  // takes precedence over kModeNew

  explicit CBoxManagerWriter(dvr::Env* env = nullptr);
  ~CBoxManagerWriter() override;

  // Closes any open box and opens `basePath` for writing; the planned sizes bound the room
  // reported below. Each planned size is an unsigned 32-bit number carried in the int32_t
  // (as CreateBox takes it): sizes of 2 GiB up to 4 GiB - 1 read as negative numbers here and
  // are taken as the sizes they carry.
  // kModeNew: both files are created or emptied and the two headers are written; the count
  // starts at 0 whatever the given header says. An existing box is not cut when it is opened:
  // the index header (counting no record) is written and the index cut to it first, then the
  // frame data file is cut to its header and the new one written, so that each step leaves whole
  // headers. 1005 when a header
  // is missing (nothing is touched then).
  // kModeResume: both files are opened read-write and writing continues after the last record
  // the header counts (the headers given are not used). A negative count is not trusted: the
  // records are counted from the start of the index while record k holds k + 1. 1103 when the
  // last counted record is not a written one (its number is not the count) or its payload
  // starts before 32, inside the payload before it, or ends beyond the .box file or beyond
  // 32-bit offsets; the files stay untouched then.
  // 1003 for a mode with neither kModeNew nor kModeResume; OpenBox's code (1101, 1103) when the
  // box cannot be opened (a file in the box's place that is a symbolic link does not open).
  // After any failure the writer is closed.
  int32_t LoadBox(const std::string& basePath, int32_t indexFileSize, int32_t dataFileSize,
                  int32_t mode, const tagBOX_FILE_INDEXHDR* indexHeader,
                  const tagBOX_FILE_FRAMEHDR* frameHeader);

  // Appends the frame's payload (GetDataSize bytes from GetData) and its record. The frame's
  // record gets its payload offset, its size (the bytes written) and its number (the new
  // count). 1003 for a null frame, a payload that would end beyond 32-bit offsets or a count
  // that cannot grow (negative, as SetFileHeader may set it, or at its limit), 1005 for a frame
  // without a record, 1004 when no box is open; else 0. Both are kept in memory until written
  // out (see above); writing out what was kept before may throw here.
  int32_t Write(CZFrame* frame);
  // Appends a payload made of three buffers: a u32 holding length1 + length2, buffer 1, buffer
  // 2, a u32 holding length3, buffer 3 (the three lengths plus 8 bytes), and then the record.
  // The record gets its payload offset and its number; its other fields, dwDataSize included,
  // are written as the caller filled them (readers load exactly dwDataSize bytes). 1005 for a
  // null record, 1003 for a null buffer with a nonzero length, lengths that overflow 32 bits or
  // a count that cannot grow, 1004 when no box is open; else 0. Kept as the frame form is.
  int32_t Write(tagBOX_INDEX* record, uint32_t length1, const void* buffer1, uint32_t length2,
                const void* buffer2, uint32_t length3, const void* buffer3);

  // Records that still fit into the planned index (0 when it is full or over-full). 1004
  // without kModeNew in the kept mode; 1003 for a null output.
  int32_t GetEnableWriteIndexCount(uint32_t* count);
  // Payload bytes that still fit into the planned data file (0 when none). 1004 without
  // kModeNew in the kept mode; 1003 for a null output.
  int32_t GetEnableWriteDataSize(uint32_t* size);
  // 1 when the count has reached the planned record capacity, else 0.
  int32_t IsIndexFull();
  // 1 when fewer than `size` bytes of room are left in the planned data file, else 0.
  int32_t IsDataFull(uint32_t size);

  // Seeks the .bix file to the record after the last one counted; 0, or 1004 when not open.
  int32_t MoveWriteIndexPosition();
  // Writes n records at the .bix file's position; count and masks unchanged. 0; 1003 for a
  // negative n, null records with n above 0 or more than 32-bit sizes; 1004 when not open.
  int32_t WriteIndexBuf(const tagBOX_INDEX* records, int32_t n);
  // Writes out what is kept (a file error then throws CFileException and the header is not
  // written), then the in-memory index header to offset 0 of the .bix file through a second
  // handle,
  // leaving the writer's own handle where it is; the .box header is not touched. When that
  // handle cannot be opened, the file error's text is shown to the user and the result is 1106.
  // 1004 when not open; else 0.
  int32_t WriteIndexHeader();
  // Closes and reopens both files read-write (no longer truncating) and restores the write
  // positions. 1004 unless the kept mode is exactly kModeNew; 1101 when a file cannot be opened
  // again, and the writer is then closed; else 0.
  int32_t ReOpen();
  // Extends both files to their planned sizes by writing one zero byte at the last planned
  // offset of each file whose written part is shorter. 0; 1004 when a file object is missing.
  // Both files then stand at their ends; Write places itself, so writing may go on.
  int32_t SeekEndPos();

  // Writes out what is kept (a file error drops it), clears the planned sizes and the write
  // position, then closes as the base does; 0.
  int32_t CloseBox() override;
  // Writes out what is kept, then makes both files durable as the base does.
  int32_t Flush() override;
  // Writes out what is kept, then sets (and with `write` writes) the headers as the base does.
  int32_t SetFileHeader(const tagBOX_FILE_INDEXHDR* indexHeader,
                        const tagBOX_FILE_FRAMEHDR* frameHeader, int32_t write) override;

  // Kept for the interface; do nothing and answer 0.
  static int32_t WriteFile();
  static int32_t InitMemDebug();

 protected:
  // Sets the count and the write position of a resumed box from its header and its last
  // record, then seeks both files there. 0, or 1103 as LoadBox says; 1004 when not open.
  int32_t _FindLastPosition();
  // Sets the same state from the caller's knowledge: a count of 0 or below gives count 0 and
  // the next payload at 32; otherwise the count and the end of the last record's payload. Then
  // both files are sought. Answers 1; 1004 when not open, 1005 for a missing last record, 1103
  // for a payload that starts before 32 or ends beyond the .box file (state unchanged).
  int32_t _InitPosition(int32_t count, const tagBOX_INDEX* last);
  // Adds the record's camera (bit number modulo 32) to the camera mask and, for status bits
  // 0x2 and 0x4, to the matching status masks; a sensor below 16 joins the sensor mask. 0, or
  // 1005 for a null record.
  int32_t _HeaderFlagSettings(const tagBOX_INDEX* record);

  uint32_t m_lIndexFileSize = 0;  // planned size of the .bix file in bytes
  uint32_t m_dwWritePos = 0;      // offset in the .box file of the next payload
  uint32_t m_lDataFileSize = 0;   // planned size of the .box file in bytes

 private:
  bool FilesOpen() const;
  // Writes both headers of a new box; the count starts at 0.
  void StartNewBox(const tagBOX_FILE_INDEXHDR& indexHeader,
                   const tagBOX_FILE_FRAMEHDR& frameHeader);
  // The end of a record's payload when it lies inside the .box file, after its header.
  bool PayloadEnd(const tagBOX_INDEX& record, uint32_t* end);
  // True when a payload of `size` more bytes still has 32-bit offsets and the count can grow.
  bool CanAppend(uint64_t size) const;
  // Writes the record at the next free place, then raises the count and the write position by
  // the payload written; the caller's record gets what was written.
  void AppendRecord(tagBOX_INDEX record, uint32_t payloadSize, tagBOX_INDEX* callerRecord);
  void SeekWritePositions();
  uint32_t RecordsLeft() const;
  uint32_t BytesLeft() const;

  // --- Frames kept in memory -------------------------------------------------------------------
  // Payload bytes kept before their 64 KiB-aligned part is written out, and records kept before
  // everything is.
  static constexpr uint32_t kStageAlignment = 64 * 1024;
  static constexpr size_t kStagePayloadLimit = 1024 * 1024;
  static constexpr size_t kStageRecordLimit = 1024;
  // Readies the next payload of `size` bytes: seeks the .box file to the write position when
  // frames are written at once, else makes room in what is kept.
  void BeginPayload(uint64_t size);
  // Writes the next bytes of a payload at once, or keeps them.
  void PutPayload(const void* bytes, uint32_t n);
  // A payload of at least kStageAlignment bytes is not copied: it goes out at once with what
  // is kept before it, up to its last 64 KiB boundary, and only the rest of it is kept.
  void WriteLargePayload(const uint8_t* bytes, uint32_t n);
  // Writes out what kept bytes and records would pass the limits with `size` more bytes.
  void MakeRoomInStage(uint64_t size);
  void StagePayload(const void* bytes, uint32_t n);
  // Writes the kept payload bytes from m_stageStart up to the write position (all) or up to
  // its last 64 KiB boundary, and keeps the bytes from that boundary on, so that the next
  // write starts on it (bytes already written are written again, unchanged).
  void WriteStagedPayload(bool all);
  // Writes out everything kept: the payload bytes, then the records.
  void WriteStaged();
  // Keeps nothing; the next payload is kept from the write position on.
  void ClearStage();
  // CloseBox's part: writes out what is kept, dropping it on a file error.
  void WriteStagedQuietly();

  std::vector<uint8_t> m_stagedPayload;  // .box bytes from m_stageStart to m_dwWritePos
  uint32_t m_stageStart = 0;
  uint32_t m_stagedWrittenEnd = 0;  // the kept bytes below this offset are in the file already
  std::vector<tagBOX_INDEX> m_stagedRecords;  // the records from place m_firstStagedRecord on
  int32_t m_firstStagedRecord = 0;
  // The header on disk does not count the records (a resumed box with a negative count):
  // readers find them by scanning, so nothing is kept.
  bool m_bHeaderUncounted = false;
};
