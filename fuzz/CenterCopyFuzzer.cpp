// A center's copies fed what a site sent: box headers, sub-blocks of records and frames of
// arbitrary bytes are stored by the center remote search between its moves, and the folder of
// copies is then played by the center local search.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ReaderWorkout.h"
#include "format/BoxFormat.h"
#include "outside/ZFrame.h"
#include "playback/RCCenterLocalSearch.h"
#include "playback/RCCenterRemoteSearch.h"

namespace {

constexpr char kFolder[] = "C:\\center";

// Half the choices fall in -1..4, so that separate steps often name the same box and build on each
// other's work; the rest may be any id.
tagIDENTIFY ConsumeBox(FuzzedDataProvider& data) {
  return tagIDENTIFY{data.ConsumeBool() ? data.ConsumeIntegralInRange<int32_t>(-1, 4)
                                        : data.ConsumeIntegral<int32_t>()};
}

void Store(CRCCenterRemoteSearch& search, FuzzedDataProvider& data) {
  tagIDENTIFY box = ConsumeBox(data);
  switch (data.ConsumeIntegralInRange(0, 4)) {
    case 0: {
      tagBOX_FILE_INDEXHDR header = fuzz::ConsumeRecord<tagBOX_FILE_INDEXHDR>(data);
      // An arbitrary header would seldom carry the right magic and version, so half of them are
      // given valid ones and the drawn id, to get past such tests.
      if (data.ConsumeBool()) {
        header.dwMagic = kBoxIndexMagic;
        header.dwVersion = kBoxVersion;
        header.lBoxID = box.lBoxID;
      }
      search.AddBox(data.ConsumeBool() ? &header : nullptr);
      break;
    }
    case 1:
    case 2: {
      // One below and one above the range 0..1024. The buffer holds 1024 records, so a count of
      // 1025 has to be refused before the records are read.
      const int32_t count = data.ConsumeIntegralInRange(-1, 1025);
      std::vector<tagBOX_INDEX> records(1024);
      std::vector<uint8_t> sent = fuzz::ConsumePart(data, sizeof(tagBOX_INDEX) * 1024);
      // The vector keeps its full 1024 records and those not sent stay zero. The test avoids a
      // memcpy from the null pointer that an empty vector may give.
      if (!sent.empty()) std::memcpy(records.data(), sent.data(), sent.size());
      const int32_t subBlock = data.ConsumeIntegralInRange(-1, 1025);
      if (data.ConsumeBool())
        search.AddIndex(&box, subBlock, records.data(), count);
      else
        search.AddIndex(subBlock, records.data(), count);
      break;
    }
    case 3: {
      std::vector<uint8_t> sent = fuzz::ConsumePart(data, sizeof(tagBOX_INDEX) + 4096);
      CZFrame frame;
      // With fewer bytes than one record the frame is left without a buffer, so WriteFrame is also
      // given an empty frame.
      if (sent.size() >= sizeof(tagBOX_INDEX)) frame.SetBuffer(sent.data(), sent.size());
      search.WriteFrame(&frame);
      break;
    }
    case 4: {
      uint32_t count = 0;
      search.IsBoxExist(&box);
      search.IsSubIDExist(&box, data.ConsumeIntegralInRange(-1, 1025));
      search.GetItemCount(&box, &count);
      break;
    }
  }
}

void Move(CRCCenterRemoteSearch& search, FuzzedDataProvider& data) {
  int32_t flags = fuzz::ConsumeMoveFlags(data);
  if (data.ConsumeBool()) flags |= CReadController::kMoveSearchFirst;
  if (data.ConsumeBool()) flags |= CReadController::kMoveLoadGivenBox;
  tagBOX_FRAMEID target = fuzz::ConsumeFrameId(data);
  tagIDENTIFY box = ConsumeBox(data), boxOut{};
  int32_t subBlock = 0;
  // Starts as null on each call; the frame stored here belongs to the caller and is deleted below,
  // which does nothing if it is still null.
  CZFrame* frame = nullptr;
  search.MoveFrame(flags, data.ConsumeIntegralInRange(-1, 33), &target,
                   data.ConsumeIntegralInRange<uint32_t>(0, 3000), &box, 0, &boxOut, &subBlock,
                   data.ConsumeBool() ? &frame : nullptr);
  delete frame;
}

// Plays whatever the remote search left in the folder, so it has to run after that search is gone.
void PlayLocally(FuzzedDataProvider& data) {
  CRCCenterLocalSearch search;
  search.Create(kFolder);
  search.SetCameraSelect(-1);
  for (int step = 0; step < 8 && data.remaining_bytes() > 0; ++step) {
    int32_t flags = fuzz::ConsumeMoveFlags(data);
    if (data.ConsumeBool()) flags |= CReadController::kMoveSearchFirst;
    tagBOX_FRAMEID target = fuzz::ConsumeFrameId(data);
    CZFrame* frame = nullptr;
    search.MoveFrame(flags, data.ConsumeIntegral<int32_t>(), data.ConsumeIntegralInRange(-1, 33),
                     &target, data.ConsumeBool() ? &frame : nullptr);
    delete frame;
  }
  int32_t first = 0, last = 0, dayFlags = 0;
  search.GetTimeZone(data.ConsumeIntegral<int32_t>(), data.ConsumeIntegral<int32_t>(), &first,
                     &last);
  search.GetMonthInDay(data.ConsumeIntegral<int32_t>(), &dayFlags);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  fuzz::Store& store = fuzz::Store::Get();
  store.Reset();
  FuzzedDataProvider data(bytes, size);
  // Writing an empty file makes the folder of copies exist before Create is called on it.
  fuzz::Store::WriteHost(store.DriveFolder('C') + "/center/.keep", std::string());
  {
    // The block ends the search's life before PlayLocally opens the same folder, so files it held
    // open are closed by then.
    CRCCenterRemoteSearch search;
    search.Create(kFolder);
    search.SetCameraSelect(data.ConsumeBool() ? -1 : data.ConsumeIntegral<int32_t>());
    for (int step = 0; step < 24 && data.remaining_bytes() > 0; ++step) {
      // One value in three is a move and two are stores, so that copies build up between the
      // moves.
      if (data.ConsumeIntegralInRange(0, 2) == 0)
        Move(search, data);
      else
        Store(search, data);
    }
  }
  PlayLocally(data);
  return 0;
}
