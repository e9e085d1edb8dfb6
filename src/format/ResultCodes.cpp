#include "format/ResultCodes.h"

namespace rc {

const char* Meaning(int32_t result) {
  switch (result) {
    case kOk:
      return "success";
    case kLimitReached:
      return "a limit was reached";
    case kReserved:
      return "a reserved operation";
    case kBadArgument:
      return "a bad argument";
    case kNotReady:
      return "not ready";
    case kMissingRecord:
      return "a record is missing";
    case kBoxOpenFailed:
      return "a box cannot be opened";
    case kShortRecord:
      return "a header or record is short or damaged";
    case kCreateFailed:
      return "a file cannot be created";
    case kFileOpenFailed:
      return "a file cannot be opened";
    case kNothingOpen:
      return "nothing is open";
    case kNotDirectory:
      return "not a folder";
    case kNoBoxOpen:
      return "no box is open";
    case kNoRecords:
      return "the box holds no records";
    case kNoEventEntry:
      return "no event at that time";
    case kNoMonthRange:
      return "the event index is empty";
    case kListRefused:
      return "the catalogue refused the record";
    case kNoNewSuid:
      return "no site identity could be made";
    case kDayStatsEnd:
      return "the day's statistics reached the newest entry";
    case kDiskRootEmpty:
      return "no disk root was given";
    case kDiskQueryFailed:
      return "the disk cannot be queried";
    case kNoBox:
      return "no box is recorded";
    case kNoNext:
      return "nothing later";
    case kNoPrevious:
      return "nothing earlier";
    case kPositionRange:
      return "the position is beyond the count";
    case kNoRecordThere:
      return "no record at that position";
    case kNotFound:
      return "not found";
    case kDuplicateBoxId:
      return "the box id is taken";
    case kBoxEmpty:
      return "the box is empty";
    case kEndOfBox:
      return "the end of the box";
    case kStartOfBox:
      return "the start of the box";
    case kSubBlockMissing:
    case kSubBlockMissing2:
      return "a sub-block is missing";
    case kLeftMinute:
      return "the move left the minute";
    case kBoxReused:
      return "the box was reused by the recorder";
    case kBeyondCount:
      return "beyond the record count";
    case kNoHigherBox:
      return "no later box";
    case kNoLowerBox:
      return "no earlier box";
    case kNoCopyYet:
      return "the next box is not copied yet";
    case kStopped:
      return "stopped";
    default:
      return "an unexpected result";
  }
}

}  // namespace rc
