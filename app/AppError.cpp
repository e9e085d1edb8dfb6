#include "app/AppError.h"

#include <map>

#include "format/ResultCodes.h"

namespace tool {

std::string ResultText(int32_t result) {
  static const std::map<int32_t, const char*> kMeanings = {
      {rc::kLimitReached, "a limit was reached"},
      {rc::kBadArgument, "a bad argument"},
      {rc::kNotReady, "not ready"},
      {rc::kMissingRecord, "a record is missing"},
      {rc::kBoxOpenFailed, "a box cannot be opened"},
      {rc::kShortRecord, "a header or record is short or damaged"},
      {rc::kCreateFailed, "a file cannot be created"},
      {rc::kFileOpenFailed, "a file cannot be opened"},
      {rc::kNothingOpen, "nothing is open"},
      {rc::kNotDirectory, "not a folder"},
      {rc::kNoBoxOpen, "no box is open"},
      {rc::kNoRecords, "the box holds no records"},
      {rc::kNoEventEntry, "no event at that time"},
      {rc::kNoMonthRange, "the event index is empty"},
      {rc::kListRefused, "the catalogue refused the record"},
      {rc::kNoNewSuid, "no site identity could be made"},
      {rc::kDiskQueryFailed, "the disk cannot be queried"},
      {rc::kNoBox, "no box is recorded"},
      {rc::kNoNext, "nothing later"},
      {rc::kNoPrevious, "nothing earlier"},
      {rc::kNotFound, "not found"},
      {rc::kDuplicateBoxId, "the box id is taken"},
      {rc::kBoxEmpty, "the box is empty"},
      {rc::kEndOfBox, "the end of the box"},
      {rc::kStartOfBox, "the start of the box"},
      {rc::kSubBlockMissing, "a sub-block is missing"},
      {rc::kLeftMinute, "the move left the minute"},
      {rc::kBoxReused, "the box was reused by the recorder"},
      {rc::kSubBlockMissing2, "a sub-block is missing"},
      {rc::kBeyondCount, "beyond the record count"},
      {rc::kNoHigherBox, "no later box"},
      {rc::kNoLowerBox, "no earlier box"},
      {rc::kNoCopyYet, "the next box is not copied yet"},
      {rc::kStopped, "stopped"},
  };
  auto found = kMeanings.find(result);
  return found == kMeanings.end() ? "an unexpected result" : found->second;
}

void ExpectOk(int32_t result, const std::string& what) {
  if (result == rc::kOk) return;
  Fail(what + " answered " + std::to_string(result) + " (" + ResultText(result) + ")");
}

}  // namespace tool
