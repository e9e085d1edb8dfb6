// Box list files from anywhere: a "Box.lst" of arbitrary bytes in the data folder of drives C:
// and D:, checked against the boxes of the folder, trusted by a gathering, then the catalogue
// changed as a recorder changes it, saved, and played through by the site local search. One box
// of the folder is recorded from the input as well, so that playback reaches frames.
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "ReaderWorkout.h"
#include "box/BoxManagerBase.h"
#include "catalogue/BoxListCheck.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "playback/RCSiteLocalSearch.h"
#include "util/ZUtil.h"

namespace {

constexpr GUID kSite = {0xF0221157, 0x0102, 0x0304, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr size_t kMaxListBytes = 20 + 68 * 64;

// The folder as the store names it. The entry point builds the matching host folders from the same
// site text, so the two spellings must stay in step.
std::string DataFolder(char drive) {
  return std::string(1, drive) + ":\\ZRV\\" + CZUtil::SUIDToString(&kSite);
}

// Empty boxes 1 and 3 of the site on drive C:, as a recorder creates them.
void MakeEmptyBoxes() {
  // Box 2 is left out because its two files are written from the input.
  for (int32_t id : {1, 3}) {
    tagBOX_FILE_INDEXHDR header;
    CBoxManagerBase::MakeNewBoxHeaders(kSite, id, &header, nullptr);
    CBoxManagerBase::CreateBox(DataFolder('C'), &header);
  }
}

tagBOX_INFORMATION ConsumeInformation(FuzzedDataProvider& data) {
  tagBOX_INFORMATION record = fuzz::ConsumeRecord<tagBOX_INFORMATION>(data);
  // The record's bytes are arbitrary, so the name may lack a terminator; this guarantees one
  // within the array.
  record.szName[sizeof record.szName - 1] = 0;
  // The application names folders of its own drives only.
  const std::string folder = DataFolder(data.ConsumeBool() ? 'C' : 'D');
  // The added 1 copies the terminating zero, which ends the path there whatever arbitrary bytes
  // follow it in the record.
  std::memcpy(record.szPath, folder.c_str(), folder.size() + 1);
  return record;
}

void Change(CConstitutionData& catalogue, FuzzedDataProvider& data) {
  // Stops when the input is used up, because the provider then keeps returning the lowest value of
  // each range and the steps would merely repeat.
  for (int step = 0; step < 16 && data.remaining_bytes() > 0; ++step) {
    // The range takes in negative positions and some past a short list, so the catalogue also has
    // to cope with positions that name no item. The box ids below are drawn the same way.
    POSITION pos = data.ConsumeIntegralInRange<POSITION>(-2, 8);
    tagBOX_INFORMATION record{};
    int32_t id = data.ConsumeIntegralInRange<int32_t>(-2, 8);
    int approximate = 0;
    uint32_t total = 0, unused = 0;
    switch (data.ConsumeIntegralInRange(0, 11)) {
      case 0:
        record = ConsumeInformation(data);
        catalogue.AddBox(&record);
        break;
      case 1:
        record = ConsumeInformation(data);
        catalogue.SetItem(&pos, &record);
        break;
      case 2:
        catalogue.ChangeBoxID(id, data.ConsumeIntegral<int32_t>());
        break;
      case 3:
        catalogue.RemoveItem(&pos, 0);
        break;
      case 4:
        catalogue.SortItem();
        break;
      case 5:
        catalogue.FindNeer(id, &record, data.ConsumeIntegralInRange(-1, 2), &pos);
        catalogue.Find(id, &record, &pos);
        break;
      case 6:
        catalogue.SetCurrentWriteFilePos(&pos);
        break;
      case 7:
        catalogue.GetFirstWriteFilePos(&pos, &approximate);
        break;
      case 8:
        catalogue.GetTotalUnusedSize(&total, &unused);
        catalogue.GetUnusedCnt(&unused);
        break;
      case 9:
        catalogue.SaveFileList();
        break;
      case 10: {
        // A copy is made because the two calls below write their results into `id`.
        const tagIDENTIFY box{id};
        int written = 0;
        catalogue.IsFileWrite(&box, &written);
        catalogue.GetMaxBoxID(&id);
        catalogue.GetMinBoxID(&id);
        break;
      }
      case 11:
        // The walk ends at the first non-zero result; the bound on `pos` is a second stop, so that
        // a walk that goes on succeeding cannot hang the run.
        for (int32_t r = catalogue.GetFirstItemPos(&pos); r == 0 && pos < 4096;
             r = catalogue.GetNextItemPos(&pos))
          catalogue.GetPositionItem(&pos, &record);
        break;
    }
  }
}

void Play(CConstitutionData& catalogue, CTotalIndexManager& indexes, FuzzedDataProvider& data) {
  CRCSiteLocalSearch search;
  search.Create(&catalogue, &indexes);
  search.SetCameraSelect(data.ConsumeBool() ? -1 : data.ConsumeIntegral<int32_t>());
  for (int step = 0; step < 12 && data.remaining_bytes() > 0; ++step) {
    int32_t flags = fuzz::ConsumeMoveFlags(data);
    if (data.ConsumeBool()) flags |= CReadController::kMoveSearchFirst;
    if (data.ConsumeBool()) flags |= CReadController::kMoveIndexMode;
    tagBOX_FRAMEID target = fuzz::ConsumeFrameId(data);
    // Reset to null for each step, so that a frame from an earlier move is not deleted twice. The
    // caller owns what MoveFrame stores here, and deleting null does nothing when no frame came or
    // none was asked for.
    CZFrame* frame = nullptr;
    search.MoveFrame(flags, data.ConsumeIntegral<int32_t>(), data.ConsumeIntegralInRange(-1, 33),
                     data.ConsumeBool() ? &target : nullptr, data.ConsumeBool() ? &frame : nullptr);
    delete frame;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  fuzz::Store& store = fuzz::Store::Get();
  store.Reset();
  FuzzedDataProvider data(bytes, size);
  const std::string suid = CZUtil::SUIDToString(&kSite);
  const std::string folderC = store.DriveFolder('C') + "/ZRV/" + suid + "/";
  const std::string folderD = store.DriveFolder('D') + "/ZRV/" + suid + "/";
  fuzz::Store::WriteHost(folderC + "Box.lst", fuzz::ConsumePart(data, kMaxListBytes));
  fuzz::Store::WriteHost(folderD + "Box.lst", fuzz::ConsumePart(data, kMaxListBytes));
  fuzz::Store::WriteHost(folderC + "00000002.bix", fuzz::ConsumePart(data, fuzz::kMaxIndexBytes));
  fuzz::Store::WriteHost(folderC + "00000002.box", fuzz::ConsumePart(data, fuzz::kMaxDataBytes));
  MakeEmptyBoxes();
  // Boxes 1 and 3 have known ids, while the header of box 2 is arbitrary, so no id is given for
  // it.
  dvr::CheckBoxList(store.env(), DataFolder('C'),
                    {{"00000001", 1}, {"00000002", std::nullopt}, {"00000003", 3}});
  // Set before the gathering below, so that both values of the setting are in place when the lists
  // are read.
  CZUtil::SetRegValue(HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey, dvr::kUpdateBoxListValue,
                      data.ConsumeBool() ? "NO" : "YES");

  // Declared before the catalogue, which is handed a pointer to it, so it is destroyed after the
  // catalogue.
  CTotalIndexManager indexes;
  CConstitutionData catalogue;
  GUID site = kSite;
  catalogue.GatheringInformation(&site, "", "", "", &indexes,
                                 data.ConsumeBool() ? CConstitutionData::kModeRecording : 2,
                                 nullptr, nullptr);
  // The changes come before playback, so that the search meets a catalogue that no longer matches
  // the files in the folders.
  Change(catalogue, data);
  Play(catalogue, indexes, data);
  return 0;
}
