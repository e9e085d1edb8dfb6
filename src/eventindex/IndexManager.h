// The manager of one event index file: creating the four files of a data folder, adding and
// dropping entries of the ring, fetching the entry for a time, counting, and the calendar
// statistics computed from the entries.
//
// Calling order: construct, SetIndexFileName with the path of an existing index file (the ring
// end position depends on the length measured there), then any other operation. Every
// operation that takes the lock opens the file at its start and closes it at its end, with one
// exception: GetIndexItem keeps its handle for the next GetIndexItem, which uses it while the
// remembered path still names the same file (the same device and inode, so a ring replaced on
// disk is opened anew) and the open flags are unchanged; any other locked operation closes it
// and opens the file as before. Between calls no file counts as open (GetMode answers 1108).
// LoadIndex leaves a file open, until the next locked operation or destruction.
//
// GetIndexItem also keeps what it read of the file (at most kSearchCacheBytes) and
// answers from it while one stat of the path at the start of the search shows the file as it
// was when those bytes were read (identity, length, modify and change times), and that change
// time lay at least kSearchCacheMarginNs before the clock when the bytes were read: a change
// closer to the clock could be followed by a write that leaves the times as they are. Every
// write of this object, a file error, and a change of path or open flags drops what was kept.
// A write by anyone else is seen through the change time it sets; a file system whose change
// times do not advance on a write would not show it.
//
// A file whose header positions lie outside the ring or off a slot boundary, whose ring cannot
// hold one entry, or which is shorter than its ring, is not used: the locked operations answer
// 1106 for it. Every loop over the ring is bounded by its slot count.
#pragma once

#include <cstdint>
#include <string>

#include "eventindex/RingEntryCache.h"
#include "eventindex/RingReadCache.h"
#include "format/TimeIndex.h"
#include "outside/FileIO.h"
#include "platform/CriticalSection.h"
#include "platform/Env.h"
#include "platform/Time.h"
#include "platform/Types.h"

class CIndexManager {
 public:
  // How long before the clock a ring's last change must lie for the search to answer from the
  // bytes it kept: more than the tick of the coarsest file system clock it is meant for.
  static constexpr int64_t kSearchCacheMarginNs = int64_t{2} * 1000 * 1000 * 1000;
  // The most memory the bytes a search keeps of its ring take (CRingEntryCache and
  // CRingReadCache).
  static constexpr size_t kSearchCacheBytes = size_t{1} << 20;

  // The file is opened through `env`, the operating system when null.
  explicit CIndexManager(dvr::Env* env = nullptr);
  // Closes the file if it is open.
  virtual ~CIndexManager();
  CIndexManager(const CIndexManager&) = delete;
  CIndexManager& operator=(const CIndexManager&) = delete;

  // Creates (or empties) the four index files of one data folder, named folder text + file name
  // ("Time.inx", "PreAlarm.inx", "Sensor.inx", "Motion.inx", no separator inserted), each an empty
  // ring of the given length: timeLength for the Time file, otherLength for the three others.
  // 1003 when a length cannot hold one entry (below 44 + 48 * 2), before any file is touched;
  // 1105 when a file cannot be created (the files created before it stay). Each file is made
  // durable before the next is created.
  static int32_t Create(std::string folder, GUID site, int32_t identify, int timeLength,
                        int otherLength, dvr::Env* env = nullptr);
  // Creates (or empties) one index file at path: an empty ring of kind `kind` and the given
  // length, made durable. 1003 for a kind outside 0 to 3 or a length that cannot hold one entry,
  // before the file is touched; 1105 when the file cannot be created.
  static int32_t CreateRing(std::string path, GUID site, int32_t identify, int32_t kind, int length,
                            dvr::Env* env = nullptr);

  // Remembers the path (even when the rest fails), opens the file once and measures its length.
  // 1106 when it cannot be opened or does not hold a sound ring.
  int32_t SetIndexFileName(std::string path);
  // The remembered path. 1003 for a null out.
  int32_t GetIndexFileName(std::string* out);
  // Copies the path and its NUL into buffer. 1003 when it does not fit in size bytes or the
  // buffer is null.
  int32_t GetPathName(char* buffer, int size);
  // The CFile open flags of every later open (0x42 initially). Always 0.
  int32_t SetIndexFileOpenMode(int32_t openFlags);
  // 1003 for a null out.
  int32_t GetIndexFileOpenMode(int32_t* out);

  // Closes any file held, opens path with openFlags, stores the flags, reads the header and
  // leaves the file open. The remembered path and length are not changed. 1106 when the file
  // cannot be opened or its header is short (the file is then closed).
  int32_t LoadIndex(std::string path, int32_t openFlags);
  // The open flags of the open file; 1108 when no file is open, 1003 for a null out.
  int32_t GetMode(int32_t* out);
  // The header as last read or written.
  tagTIMEEVENTINDEXHEADER* GetIndexHeader();

  // Appends an entry; when the ring is full the oldest entry is dropped. The entry is written
  // before the header that counts it. 0 or 1106. Flush makes it durable.
  int32_t AddIndex(tagTimeIndex entry);
  // Drops the entry found by a backward search for the minute of gmtTime and every older one;
  // the ring restarts at the first slot when it becomes empty. 0, 1106, or 1202 when nothing
  // was found (nothing is removed). Flush makes the removal durable.
  int32_t RemoveIndex(int32_t gmtTime);
  // Drops the oldest entries while they name boxId, and nothing else: a recorder that reuses
  // its oldest box takes its events out without touching a newer box's events of the same
  // minute. 0 when at least one was dropped (the ring restarts at the first slot when it
  // becomes empty), 1202 when the oldest entry names another box or the ring is empty, 1106.
  int32_t RemoveOldestOfBox(int32_t boxId);
  // Drops the newest entries while they name boxId with a dwItemNo of at least firstItemNo, and
  // nothing else: a recorder that resumes a box whose header counts fewer records than its
  // events name takes those events out before it writes the records again. 0 when at least one
  // was dropped (the ring restarts at the first slot when it becomes empty), 1202 when the
  // newest entry is not one of them or the ring is empty, 1106.
  int32_t RemoveNewestOfBox(int32_t boxId, uint32_t firstItemNo);
  // Makes every entry and header written so far durable. A recorder calls it where it makes its
  // boxes durable, since playback finds a recording through its events, and after removing a
  // reused box's events before the box lists that leave the box out are saved. 0, or 1106 when
  // the file cannot be opened; a failing sync throws CFileException.
  int32_t Flush();
  // The entry in the minute of gmtTime, else the latest one before it (direction nonzero,
  // backward) or the earliest one after it (direction 0). 1003 for a negative time or a null
  // out (the file is not touched), 1106, or 1202 when there is none.
  int32_t GetIndexItem(int32_t gmtTime, tagTimeIndex* out, int direction);
  // The number of entries from the header as last read or written, without file access; 0 when
  // the header does not describe a sound ring.
  uint32_t GetIndexCount();

  // --- Calendar statistics (the lock is held and the file open for the whole call) ------------

  // The times of the oldest and the newest entry; both outputs are 0 unless 0 is returned.
  // 1003 for a null output, 1106, 1251 when the ring is empty.
  int32_t GetMonthData(int32_t* oldest, int32_t* newest);
  // ORs into *dayFlags bit d - 1 for every local day d that holds an entry between from and to,
  // a range meant to cover one local month; a shorter range may also mark other days of from's
  // month that hold entries, such as that of the last entry before it. 0 also when nothing was
  // found; 1003 for a negative from or to (or a null dayFlags), 1106.
  int32_t GetMonthInDate(int32_t from, int32_t to, int* dayFlags);
  // Adds the abyCamera values of the entries of kind `kind` in the local day that starts at
  // dayStart (the GMT time of a local midnight) to the day's counters, by local hour and minute.
  // The day is the 86400 seconds from dayStart; on a day on which the clock changes for daylight
  // saving it is the local day's real length (an hour less or more). 0; 1003 for a dayStart
  // that is not positive; 1106; 1701 when the walk reached the newest entry inside the day or
  // the kind is not 0 to 3; or the search outcome 2, 3 or 4 when no entry at or after dayStart
  // was found.
  int32_t GetNiceSavedDayData(int32_t dayStart, int32_t kind, tagONEDAY_INFODATA& data);

 protected:
  // Holds the lock, and the file open, for one operation: the constructor takes the lock, Open
  // opens the file, the destructor closes it and releases the lock, also when a file exception
  // passes through.
  class LockedFile {
   public:
    // keepOpen: the search's handle, kept after a successful operation that no file error
    // ended, and used again by the next one while it is the same file.
    explicit LockedFile(CIndexManager* manager, bool keepOpen = false);
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    // Opens the remembered path (or takes the kept handle) and reads the header: 0, or 1106
    // when the file cannot be opened or does not hold a sound ring (_IsRingSound).
    int32_t Open();

   private:
    CIndexManager* manager_;
    bool keepOpen_;
    bool opened_ = false;
    int exceptions_;
  };

  // As GetIndexItem, for a caller that holds the lock with the file open: 1003 for a negative
  // time, 1202 when nothing was found; the entry goes to out when it is not null. The second
  // argument is not used.
  int32_t _GetIndexPosition(int32_t gmtTime, uint32_t* unused, tagTimeIndex* out, int direction);

  // Closes the file if open, then opens the remembered path with the open flags and reads the
  // header (missing bytes read as zero). False when the open fails.
  bool _OpenIndex();
  // Closes the file if it is open, or kept. Always true.
  bool _CloseIndex();
  void _InitMember();
  bool _IsIndexOpen();
  // dwStartPos / dwEndPos of the header while the file is open, else 0.
  uint32_t _GetFileWriteStartPos();
  uint32_t _GetFileWriteEndPos();
  // The ring end position 44 + 48 * N for the remembered length (44 for a length below 44).
  uint32_t _GetIndexFileEndPosition();
  // True when pos is at or beyond the ring end position.
  bool _IsFileEnd(int32_t pos);
  // True when the open file holds a sound ring: at least two slots, a file at least as long as
  // the ring, and start and end positions on slot boundaries inside it (start below the ring
  // end; a wrapped ring's end past the first slot).
  bool _IsRingSound();

  // --- Time searches (the caller holds the lock with the file open) -----------------------------
  // Outcomes: 0 found (m_curIndex holds the entry, the cursor lies just after it, but for a
  // backward result that is the oldest entry itself, where the cursor stays at its start);
  // 1 backward and the minute lies before the oldest entry; 2 forward and the newest entry lies
  // before the minute; 3 empty ring (or, with the exact flag, the result is not in the minute);
  // 4 a read inside the bisection returned no data.

  // Searches the minute of `requested` in the direction given.
  int32_t IndexSearch(int32_t requested, bool backward, int exact);
  // The ring does not wrap: the entries lie from start to end - 48. t is a minute start.
  int32_t _IndexSearchNormal(int32_t t, uint32_t start, uint32_t end, bool backward);
  // The ring wraps: an older run from start to the ring end, then a newer one from 44 to end.
  int32_t _IndexSearchReverse(int32_t t, uint32_t start, uint32_t end, bool backward);
  // Bisects the slots from low to high - 48 for the minute starting at t, the cursor lying at
  // cursor (low or high). 1 with an entry left in m_curIndex and the cursor at its start, 0 when
  // a read returned no data.
  int IndexBinarySearch(int low, int high, int cursor, int32_t t);

  // --- Calendar helpers (the caller holds the lock with the file open) ---------------------------

  // Looks for an entry on local day `day` between from and to, marking the day of every entry
  // it reads: 0, 1 to lies before the oldest entry, 2 from lies after the newest, 4 otherwise.
  int32_t _IndexSearchGetMonthInDate(int32_t from, int32_t to, int day, int* dayFlags);
  // Bisects the slots from low to high - 48 on the local day, the cursor lying at cursor (low or
  // high) and moving as in IndexBinarySearch: 1 finished, 0 stopped.
  int _IndexBinSchMonthInDate(int low, int high, int cursor, int32_t from, int day, int* dayFlags);
  // Marks the local day of entryTime when it lies in the local month of reference: the day
  // 1..31; -1 the entry lies in an earlier month, -2 in a later one; 0 for an entry time that is
  // not positive or a negative reference.
  int SetMonthInDayFlag(int* dayFlags, int32_t reference, int32_t entryTime);

  // --- Cursor primitives over the open file ----------------------------------------------------

  // Reads the entry at the cursor into *out (m_curIndex when out is null) and moves the cursor
  // 48 bytes on, also where the file ends early; bytes beyond the end of the file read as zero.
  // Returns the number of bytes the file gave (0: no data).
  uint32_t _ReadEntry(tagTimeIndex* out = nullptr);
  // Seeks to an absolute offset, then reads as _ReadEntry.
  uint32_t _ReadEntryAt(int64_t offset, tagTimeIndex* out = nullptr);
  // Moves the cursor by delta bytes from where it is (a relative seek).
  void _MoveCursor(int64_t delta);
  // Moves the cursor to an absolute offset by a relative seek from where it is.
  void _MoveCursorTo(int64_t offset);
  // Moves the cursor from low or high (as `cursor` tells) of the slots from low to high - 48 to
  // the probe slot `half` slots above low, by a relative move (forward from low, back from high).
  void _MoveCursorToProbe(int low, int high, int cursor, int half);
  // Puts the cursor at an absolute offset (an absolute seek).
  void _SeekCursor(int64_t offset);
  // The cursor's file offset.
  int64_t _GetCursor();

  // The search cache's trust rule reads this clock and margin; tests may change them.
  int64_t (*m_pWallClockNs)() = dvr::GetWallClockNs;
  int64_t m_lSearchCacheMarginNs = kSearchCacheMarginNs;
  // What the searches kept of the file (tests read their sizes): the header and single entries
  // in a table that keeps the first it is given (the probes that most searches share), and the
  // runs of the bisections' last slots, least recently used out first; each bounded on its own.
  static constexpr size_t kSearchCacheEntryBytes = size_t{512} << 10;
  static constexpr size_t kSearchCacheRunBytes = size_t{512} << 10;
  CRingEntryCache m_entryCache{kSearchCacheEntryBytes};
  CRingReadCache m_runCache{kSearchCacheRunBytes};
  static_assert(kSearchCacheEntryBytes + kSearchCacheRunBytes == kSearchCacheBytes);

  CFileIO m_file;
  uint8_t m_bOpen;
  tagTIMEEVENTINDEXHEADER m_header;
  tagTimeIndex m_curIndex;
  CCriticalSection m_csLock;
  std::string m_strFileName;
  uint32_t m_dwFileLength;
  int32_t m_lOpenMode;

 private:
  // Slots read at once by a bisection that has come down to this many.
  static constexpr int kRunSlots = 256;

  // Keeps the open file for the next search (no file counts as open meanwhile), with the
  // identity of the stamp taken when it was opened; closes it when there was none.
  void _KeepIndex();
  // Takes the kept file again when it is still the file of the remembered path with the same
  // open flags (one stamp of the path, which _SetStamp then notes), and reads the header; false
  // (the kept file closed) otherwise.
  bool _ReopenKeptIndex();
  // Reads the slots from low to high - 48 (at most kRunSlots) with one read; the entries that
  // arrived whole are then read from memory by _ReadEntry until the run is dropped. The cursor
  // stays where it was.
  void _ReadRun(int low, int high);
  // The entry of the run at the cursor, if the run holds one there; else, in GetIndexItem's
  // search, the entry read last when it was read from the cursor.
  const tagTimeIndex* _RunEntryAtCursor();
  // Forgets the run and the entry read last (at every write, and where a search or section
  // starts or ends).
  void _DropHeldEntries();

  // Turns the entry the bisection left in m_curIndex (the cursor at its start) into the search
  // result; upper is the end of the run that was bisected.
  void _SettleResult(int32_t t, uint32_t upper, bool backward);
  // Writes m_header to the start of the open file.
  void _WriteHeader();

  bool m_bKept = false;  // m_file is open and kept from a search
  dvr::FileId m_keptId;
  std::string m_keptPath;
  int32_t m_keptMode = 0;
  // The run: m_runBuffer, or the bytes of the run cache that hold it (until its next change).
  tagTimeIndex m_runBuffer[kRunSlots];
  const tagTimeIndex* m_run = m_runBuffer;
  int64_t m_runStart = 0;    // file offset of m_run[0]
  int m_runEntries = 0;      // 0: no run
  bool m_bReadRuns = false;  // GetIndexItem's bisection reads its last slots as one run
  tagTimeIndex m_lastRead{};
  int64_t m_lastReadAt = -1;  // file offset of m_lastRead, -1 for none
  // Takes the stamp of the file just opened for a search (an fstat) as _ReopenKeptIndex takes
  // that of the path.
  void _StampOpenedIndex();
  // Notes the stamp of the file of the section, taken at wall clock time wallNs or later: its
  // length becomes the known length, the cache is dropped unless it was filled under an equal
  // stamp, and the section reads through it when the stamp's change time lies a margin before
  // wallNs.
  void _SetStamp(const dvr::FileStamp& stamp, int64_t wallNs);
  // Forgets what the searches kept of the file, and the stamp it was read under.
  void _DropSearchCache();
  // Empties both caches.
  void _ClearSearchCache();
  // Moves a run read where the run cache keeps it into m_runBuffer, before the cache changes.
  void _UnpinRun();
  // Reads count bytes at the cursor and moves it on by what was read, as m_file.Read; in a
  // section that reads through the cache, from the cache when it holds them all, else from the
  // file, keeping a whole read for later searches.
  uint32_t _ReadAtCursor(void* buffer, uint32_t count);

  // The file's length was measured against the ring in the section now open.
  bool m_bLengthChecked = false;
  // The length the identity check's stat gave in the section now open; -1 when not known.
  int64_t m_knownLength = -1;
  // The stamp of the file of the section now open, when m_bStamped.
  dvr::FileStamp m_stamp;
  bool m_bStamped = false;
  // The stamp the cache's bytes were read under, when m_bCacheStamped.
  dvr::FileStamp m_cacheStamp;
  bool m_bCacheStamped = false;
  // The section now open reads through the cache.
  bool m_bReadCached = false;
};
