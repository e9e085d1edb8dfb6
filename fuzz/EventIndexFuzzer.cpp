// Event index rings from anywhere: a Time ring and a Sensor ring of arbitrary bytes, checked,
// searched, added to, removed from and asked calendar questions, alone and through the total
// index manager and the saved-date table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "eventindex/IndexManager.h"
#include "eventindex/RingCheck.h"
#include "eventindex/SaveDateManager.h"
#include "eventindex/TotalIndexManager.h"
#include "format/TimeIndex.h"

namespace {

constexpr size_t kMaxRingBytes = 44 + 48 * 600;
constexpr char kTimePath[] = "C:\\ZRV\\idx\\Time.inx";
constexpr char kSensorPath[] = "C:\\ZRV\\idx\\Sensor.inx";

// Times near the ones a ring holds are the interesting ones: a base from the input and small
// steps from it.
int32_t ConsumeTime(FuzzedDataProvider& data, int32_t base) {
  // Half the choices take any time at all; the others stay within 172800 seconds, two days, of the
  // base.
  if (data.ConsumeBool()) return data.ConsumeIntegral<int32_t>();
  const int32_t step = data.ConsumeIntegralInRange<int32_t>(-2 * 86400, 2 * 86400);
  // Added as unsigned, because a base near the limits would overflow a signed sum, which is
  // undefined. INT32_MAX plus 1 wraps to INT32_MIN and is a time like any other here.
  return static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(step));
}

// Mixes searches, additions, removals and reloads on one ring in an order the input chooses. `day`
// is shared by all steps and is not cleared between them.
void WorkOut(CIndexManager& manager, FuzzedDataProvider& data, int32_t base,
             tagONEDAY_INFODATA* day) {
  for (int step = 0; step < 24 && data.remaining_bytes() > 0; ++step) {
    const int32_t time = ConsumeTime(data, base);
    switch (data.ConsumeIntegralInRange(0, 6)) {
      case 0: {
        tagTimeIndex entry{};
        manager.GetIndexItem(time, &entry, data.ConsumeIntegralInRange(-1, 2));
        break;
      }
      case 1: {
        tagTimeIndex entry = fuzz::ConsumeRecord<tagTimeIndex>(data);
        // The entry's other fields stay arbitrary, but its time is replaced so that half the
        // additions land close to the times being searched.
        entry.frameID.lTime = time;
        manager.AddIndex(entry);
        break;
      }
      case 2:
        manager.RemoveIndex(time);
        break;
      case 3: {
        int32_t oldest = 0, newest = 0;
        manager.GetMonthData(&oldest, &newest);
        manager.GetIndexCount();
        break;
      }
      case 4: {
        int dayFlags = 0;
        // The second time is drawn around the first, so the pair is often a short span and may
        // also run backwards.
        manager.GetMonthInDate(time, ConsumeTime(data, time), &dayFlags);
        break;
      }
      case 5:
        manager.GetNiceSavedDayData(time, data.ConsumeIntegralInRange(-1, 4), *day);
        break;
      case 6:
        manager.LoadIndex(kTimePath, data.PickValueInArray({0x42, 0x8042, 0x8002}));
        break;
    }
  }
}

void WorkOut(CTotalIndexManager& total, FuzzedDataProvider& data, int32_t base,
             tagONEDAY_INFODATA* day) {
  for (int step = 0; step < 16 && data.remaining_bytes() > 0; ++step) {
    const int32_t time = ConsumeTime(data, base);
    // Only the Time and Sensor kinds are added to the manager, so this range also asks for kinds
    // it has no file for.
    const int32_t kind = data.ConsumeIntegralInRange(-1, 4);
    switch (data.ConsumeIntegralInRange(0, 5)) {
      case 0: {
        tagTimeIndex entry{};
        total.Search(time, &entry, data.ConsumeIntegralInRange(-1, 2), kind);
        break;
      }
      case 1: {
        // Braced values are evaluated from left to right, so the two bytes are always taken from
        // the input in the same order.
        tagBOX_FRAMEID id{time, data.ConsumeIntegral<uint8_t>(), data.ConsumeIntegral<uint8_t>(),
                          0};
        total.AddIndex(data.ConsumeBool() ? "C:\\" : "D:\\", data.ConsumeIntegral<int32_t>(), id,
                       data.ConsumeIntegral<uint32_t>(), kind);
        break;
      }
      case 2:
        total.RemoveIndex(data.ConsumeIntegralInRange(-1, 27), time);
        break;
      case 3: {
        int dayFlags = 0;
        total.SearchMonthInDate(time, kind, &dayFlags);
        break;
      }
      case 4: {
        tagSAVE_YEARMONTH first{}, last{};
        total.GetMonthData(kind, &first, &last);
        break;
      }
      case 5:
        total.GetNiceSavedDayData(time, *day);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  fuzz::Store& store = fuzz::Store::Get();
  store.Reset();
  FuzzedDataProvider data(bytes, size);
  const std::string folder = store.DriveFolder('C') + "/ZRV/idx/";
  // Kept after being written, because the base time may be read from its bytes below.
  const std::vector<uint8_t> ring = fuzz::ConsumePart(data, kMaxRingBytes);
  fuzz::Store::WriteHost(folder + "Time.inx", ring);
  const std::vector<uint8_t> sensor = fuzz::ConsumePart(data, kMaxRingBytes);
  // An empty part leaves the Sensor file out altogether, so the code below also meets a ring that
  // is missing. The Time file is written even when empty.
  if (!sensor.empty()) fuzz::Store::WriteHost(folder + "Sensor.inx", sensor);
  // The times asked about lie near the time of the first slot's entry, or near any time.
  int32_t base = data.ConsumeIntegral<int32_t>();
  constexpr size_t kFirstTime = 44 + offsetof(tagTimeIndex, frameID.lTime);
  // The length test keeps the four-byte copy inside the ring; a shorter ring leaves the base as
  // drawn from the input.
  if (ring.size() >= kFirstTime + 4 && data.ConsumeBool())
    std::memcpy(&base, ring.data() + kFirstTime, sizeof base);
  auto day = std::make_unique<tagONEDAY_INFODATA>();

  {
    // The entries name box 7, whose index file is not there.
    dvr::RingCheck check(
        store.env(), GUID{},
        [](int32_t boxId) { return boxId == 7 ? std::string("C:\\box\\00000007.bix") : ""; }, 7);
    // The checks run before any manager opens the files, so they judge the bytes as the input gave
    // them.
    check.Check("C:\\ZRV\\idx", kIndexKindTime);
    check.Check("C:\\ZRV\\idx", kIndexKindSensor);
    check.VisitEntries(kTimePath, [](const tagTimeIndex&, dvr::EntryVerdict) {});
  }

  {
    // Destroyed at the end of this block, before the total index manager is given the same Time
    // file, which it then finds as this manager left it.
    CIndexManager manager;
    manager.SetIndexFileName(kTimePath);
    WorkOut(manager, data, base, day.get());
  }
  CTotalIndexManager total;
  total.AddIndexFile(kTimePath, kIndexKindTime);
  total.AddIndexFile(kSensorPath, kIndexKindSensor);
  WorkOut(total, data, base, day.get());
  CSaveDateManager dates;
  // Works on the total manager after its workout, so the dates are loaded from rings that have
  // already been changed. `total` is declared earlier and therefore outlives it.
  dates.Create(&total);
  dates.LoadSaveDate();
  dates.ClearSaveDateInfo();
  return 0;
}
