// A site answering a center that asks anything: arbitrary box ids, item numbers, sub-block
// numbers and room counts, over a site whose box 1 and Time ring come from the input.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ReaderWorkout.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "outside/ZFrame.h"
#include "playback/RCSiteRemoteSearch.h"
#include "util/ZUtil.h"

namespace {

// Names the site's folder below. SiteAnswerSeeds records its box under the same identity, so the
// two must change together.
constexpr GUID kSite = {0x517EA25E, 0x0102, 0x0304, {1, 2, 3, 4, 5, 6, 7, 8}};
// Room for a ring of 256 slots, 12,332 bytes.
constexpr size_t kMaxRingBytes = 44 + 48 * 256;

// Half the ids lie from -1 to 3, close to box 1, the one whose files are written; the rest can be
// any 32-bit value.
tagIDENTIFY ConsumeBox(FuzzedDataProvider& data) {
  return tagIDENTIFY{data.ConsumeBool() ? data.ConsumeIntegralInRange<int32_t>(-1, 3)
                                        : data.ConsumeIntegral<int32_t>()};
}

// The index part is cut at 3000 records, so the near range runs to one past the most the box can
// hold.
uint32_t ConsumeItemNumber(FuzzedDataProvider& data) {
  return data.ConsumeBool() ? data.ConsumeIntegralInRange<uint32_t>(0, 3001)
                            : data.ConsumeIntegral<uint32_t>();
}

void Answer(CRCSiteRemoteSearch& search, FuzzedDataProvider& data) {
  // Read before the choice of call, so every question takes its bytes in the same order, even
  // SearchFrame, which does not use the box.
  tagIDENTIFY box = ConsumeBox(data);
  switch (data.ConsumeIntegralInRange(0, 4)) {
    case 0: {
      int32_t frameTime = 0, subBlock = 0;
      uint32_t itemNumber = 0;
      tagIDENTIFY found{};
      tagBOX_FRAMEID id{};
      search.SearchFrame(data.ConsumeIntegral<int32_t>(), data.ConsumeIntegralInRange(-1, 2),
                         data.ConsumeIntegralInRange(-1, 4), &frameTime, &found, &subBlock,
                         &itemNumber, &id);
      break;
    }
    case 1: {
      tagBOX_FILE_INDEXHDR header{};
      search.GetBoxHeader(&box, &header);
      break;
    }
    case 2: {
      // The room the center gives is exactly the room it has.
      const int32_t room = data.ConsumeIntegralInRange(-1, 1100);
      // A room of -1 must not become a huge size_t, so it is raised to 0 for the allocation alone.
      // The call then gets a null pointer with the count still at -1, and a room of 0 gives null
      // with 0.
      std::vector<tagBOX_INDEX> records(static_cast<size_t>(std::max(room, 0)));
      int32_t count = room;
      search.GetIndexBlock(&box, data.ConsumeIntegralInRange(-2, 1025),
                           records.empty() ? nullptr : records.data(), &count);
      break;
    }
    case 3:
    case 4: {
      // Stays null unless a call hands out a frame, which is then owned here and deleted below.
      CZFrame* frame = nullptr;
      if (data.ConsumeBool())
        search.GetFrame(&box, ConsumeItemNumber(data), &frame);
      else
        search.GetIFrame(&box, ConsumeItemNumber(data), &frame);
      delete frame;
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  fuzz::Store& store = fuzz::Store::Get();
  store.Reset();
  FuzzedDataProvider data(bytes, size);
  const std::string folder = store.DriveFolder('C') + "/ZRV/" + CZUtil::SUIDToString(&kSite) + "/";
  // Written straight to the host folder, with WriteHost making the folders on the way. The parts
  // are read as index, data and ring, the order in which the seeds hold them, and must all be in
  // place before the catalogue is gathered.
  fuzz::Store::WriteHost(folder + "00000001.bix", fuzz::ConsumePart(data, fuzz::kMaxIndexBytes));
  fuzz::Store::WriteHost(folder + "00000001.box", fuzz::ConsumePart(data, fuzz::kMaxDataBytes));
  fuzz::Store::WriteHost(folder + "Time.inx", fuzz::ConsumePart(data, kMaxRingBytes));

  CTotalIndexManager indexes;
  CConstitutionData catalogue;
  GUID site = kSite;
  catalogue.GatheringInformation(&site, "", "", "", &indexes, CConstitutionData::kModeRecording,
                                 nullptr, nullptr);
  // Declared after the catalogue and the indexes it is given pointers to, so it is destroyed
  // before them.
  CRCSiteRemoteSearch search;
  search.Create(&catalogue, &indexes);
  search.SetCameraSelect(data.ConsumeBool() ? -1 : data.ConsumeIntegral<int32_t>());
  // At most 16 questions go to the same search object, so each one meets the state the earlier
  // ones left.
  for (int step = 0; step < 16 && data.remaining_bytes() > 0; ++step) Answer(search, data);
  return 0;
}
