// Box files from anywhere: an index file and a frame data file of arbitrary bytes, checked as a
// box pair, walked by the readers' moves and searches, summarised by the static queries, and
// resumed by the writer.
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "ReaderWorkout.h"
#include "box/BoxManagerBase.h"
#include "box/BoxManagerCenterReader.h"
#include "box/BoxManagerLocalWriteReader.h"
#include "box/BoxManagerWriter.h"
#include "box/BoxPairCheck.h"
#include "format/BoxFormat.h"
#include "outside/ZFrame.h"

namespace {

// The path of the pair without an extension, as the store names it. It must name the same files as
// `host` in the entry point, which is built from the folder standing for drive C:.
constexpr char kBase[] = "C:\\box\\00000007";

// The results are thrown away; what counts is that the queries survive any bytes. It runs a second
// time after ResumeWriter because the writer may have changed the pair.
void Summaries() {
  GUID site{};
  int32_t boxId = 0, count = 0, first = 0, last = 0;
  tagBOX_FRAMEID firstId{}, lastId{};
  CBoxManagerBase::LoadInfo(std::string(kBase) + ".bix", &site, &boxId, &count, &firstId, &lastId);
  CBoxManagerBase::GetTimeArea(kBase, &first, &last);
  CBoxManagerBase::GetTimeAreaSegmentedBox(kBase, &first, &last);
}

void ResumeWriter(FuzzedDataProvider& data) {
  CBoxManagerWriter writer;
  // The two sizes, up to 4194304 each, come from the input and not from the files, so the writer
  // is also resumed with sizes that disagree with what is stored.
  const int32_t indexSize = data.ConsumeIntegralInRange<int32_t>(0, 1 << 22);
  const int32_t dataSize = data.ConsumeIntegralInRange<int32_t>(0, 1 << 22);
  if (writer.LoadBox(kBase, indexSize, dataSize, CBoxManagerWriter::kModeResume, nullptr,
                     nullptr) != 0)
    return;
  uint32_t room = 0;
  writer.GetEnableWriteIndexCount(&room);
  writer.GetEnableWriteDataSize(&room);
  writer.IsIndexFull();
  writer.IsDataFull(data.ConsumeIntegral<uint32_t>());
  const int frames = data.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < frames; ++i) {
    tagBOX_INDEX record = fuzz::ConsumeRecord<tagBOX_INDEX>(data);
    const std::string video = data.ConsumeBytesAsString(data.ConsumeIntegralInRange(0, 64));
    CZFrame frame;
    frame.SetIndex(&record);
    frame.SetVideoData(0, reinterpret_cast<const uint8_t*>(video.data()),
                       static_cast<uint32_t>(video.size()));
    writer.Write(&frame);
  }
  // Half the choices leave the header to CloseBox, so closing is tried both with and without a
  // header written just before.
  if (data.ConsumeBool()) writer.WriteIndexHeader();
  writer.CloseBox();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  fuzz::Store& store = fuzz::Store::Get();
  store.Reset();
  FuzzedDataProvider data(bytes, size);
  const std::string host = store.DriveFolder('C') + "/box/00000007";
  fuzz::Store::WriteHost(host + ".bix", fuzz::ConsumePart(data, fuzz::kMaxIndexBytes));
  fuzz::Store::WriteHost(host + ".box", fuzz::ConsumePart(data, fuzz::kMaxDataBytes));

  // Must come before ResumeWriter, so that the check sees the bytes as the input gave them.
  dvr::CheckBoxPair(store.env(), GUID{}, dvr::BoxPair{"C:\\box", "00000007", true, true});
  Summaries();
  {
    // Each reader lives in its own block, so it is destroyed before the next reader or the writer
    // opens the same pair.
    CBoxManagerLocalWriteReader reader;
    const int32_t mode =
        CBoxManagerReader::kOpenRead | (data.ConsumeBool() ? CBoxManagerReader::kOpenKeepCount : 0);
    if (reader.LoadBox(kBase, mode) == 0) fuzz::WorkOut(reader, data);
  }
  {
    CBoxManagerCenterReader reader;
    if (reader.LoadBox(kBase, CBoxManagerReader::kOpenRead) == 0) fuzz::WorkOut(reader, data);
  }
  ResumeWriter(data);
  Summaries();
  return 0;
}
