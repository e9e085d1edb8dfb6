// The library's result codes. 0 is success; the same number means the same kind of failure
// everywhere in the library.
#pragma once

#include <cstdint>

namespace rc {

constexpr int32_t kOk = 0;

constexpr int32_t kLimitReached = 1001;      // an end or limit outside the normal path
constexpr int32_t kReserved = 1002;          // reserved operation
constexpr int32_t kBadArgument = 1003;       // bad mode, kind, pointer, number or buffer
constexpr int32_t kNotReady = 1004;          // not open, no camera selected, not gathered
constexpr int32_t kMissingRecord = 1005;     // null record or missing partner object
constexpr int32_t kBoxOpenFailed = 1101;     // a box or box index file cannot be opened
constexpr int32_t kShortRecord = 1103;       // short header or record, wrong magic or version
constexpr int32_t kCreateFailed = 1105;      // a box or event index file cannot be created
constexpr int32_t kFileOpenFailed = 1106;    // a file cannot be opened
constexpr int32_t kNothingOpen = 1108;       // nothing is open
constexpr int32_t kNotDirectory = 1111;      // the folder to gather is not a directory
constexpr int32_t kNoBoxOpen = 1112;         // centre searches / box unit search
constexpr int32_t kNoRecords = 1201;         // the box holds no records
constexpr int32_t kNoEventEntry = 1202;      // no event entry for the time
constexpr int32_t kNoMonthRange = 1251;      // the event index is empty
constexpr int32_t kListRefused = 1402;       // the catalogue list refused to grow or take a record
constexpr int32_t kNoNewSuid = 1601;         // no new site identity could be made
constexpr int32_t kDayStatsEnd = 1701;       // a day's statistics reached the newest entry
constexpr int32_t kDiskRootEmpty = 2001;     // disk capacity query: empty root text
constexpr int32_t kDiskQueryFailed = 2002;   // disk capacity query: the platform query failed
constexpr int32_t kNoBox = 2401;             // the catalogue or a box list holds no box
constexpr int32_t kNoNext = 2404;            // catalogue position: no next
constexpr int32_t kNoPrevious = 2405;        // catalogue position: no previous
constexpr int32_t kPositionRange = 2406;     // catalogue position: not below the count
constexpr int32_t kNoRecordThere = 2407;     // catalogue position: no record there
constexpr int32_t kNotFound = 2501;          // not found
constexpr int32_t kDuplicateBoxId = 2502;    // a box id the catalogue holds already
constexpr int32_t kBoxEmpty = 2701;          // no records, or no sub-block present
constexpr int32_t kEndOfBox = 2703;          // a forward move reached the end of the box
constexpr int32_t kStartOfBox = 2704;        // a backward move reached the start of the box
constexpr int32_t kSubBlockMissing = 2705;   // the sub-block needed is not present
constexpr int32_t kLeftMinute = 2706;        // a move left the requested minute
constexpr int32_t kBoxReused = 2707;         // the box was reused since it was opened
constexpr int32_t kSubBlockMissing2 = 2708;  // the sub-block needed is not present
constexpr int32_t kBeyondCount = 2709;       // a record number beyond the record count
constexpr int32_t kNoHigherBox = 2803;       // centre local move: no higher box
constexpr int32_t kNoLowerBox = 2804;        // centre local move: no lower box
constexpr int32_t kNoCopyYet = 2805;         // centre remote move: neighbour has no copy yet
constexpr int32_t kStopped = 3101;           // a move was stopped by the search stop flag

// The meaning of `result` in a few words, for a message to an operator ("the box was reused by
// the recorder" for kBoxReused); "an unexpected result" for a number that is none of the above.
const char* Meaning(int32_t result);

}  // namespace rc
