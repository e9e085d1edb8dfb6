// A run of reader calls chosen by the input, shared by the targets that open boxes.
#pragma once

#include <cstdint>

#include "FuzzSupport.h"
#include "box/BoxManagerReader.h"
#include "outside/ZFrame.h"

namespace fuzz {

// Bounds of the files a target writes from its input.
constexpr size_t kMaxIndexBytes = 1080 + 40 * 3000;
constexpr size_t kMaxDataBytes = 64 << 10;

// MoveFrame flags as a reader's callers combine them: a direction (or none), a start, filters.
inline int32_t ConsumeMoveFlags(FuzzedDataProvider& data) {
  using R = CBoxManagerReader;
  // Neither direction and both at once are in the table too, so the reader also meets flags that
  // name no single way to go.
  static constexpr int32_t kDirections[] = {R::kMoveForward, R::kMoveBackward, 0,
                                            R::kMoveForward | R::kMoveBackward};
  static constexpr int32_t kOthers[] = {R::kMoveFromFirst,   R::kMoveFromLast,  R::kMoveSameMinute,
                                        R::kMoveSkipMissing, R::kMoveKeyFrame,  R::kMoveOneCamera,
                                        R::kMoveToTarget,    R::kMoveLoadFrame, R::kMoveTestStart};
  int32_t flags = data.PickValueInArray(kDirections);
  // Bit i adds kOthers[i], and bits 9 to 15 have no effect. The value 0x81 sets bits 0 and 7,
  // which gives kMoveFromFirst with kMoveLoadFrame. Reordering the table changes what existing
  // inputs mean.
  const uint16_t others = data.ConsumeIntegral<uint16_t>();
  for (size_t i = 0; i < std::size(kOthers); ++i)
    if (others >> i & 1) flags |= kOthers[i];
  return flags;
}

inline tagBOX_FRAMEID ConsumeFrameId(FuzzedDataProvider& data) {
  tagBOX_FRAMEID id{};
  // Once the input has run out, ConsumeIntegral returns the lowest value of its type: the most
  // negative int32_t here, but zero for the two bytes below.
  id.lTime = data.ConsumeIntegral<int32_t>();
  id.byCamera = data.ConsumeIntegral<uint8_t>();
  id.byFrameCount = data.ConsumeIntegral<uint8_t>();
  return id;
}

// Up to 32 calls of the reader's moves, searches and record accesses, with arguments from the
// input; every frame handed out is deleted.
inline void WorkOut(CBoxManagerReader& reader, FuzzedDataProvider& data) {
  // Half the inputs select with -1 and the rest with an arbitrary 32-bit value.
  reader.SetCameraSelect(data.ConsumeBool() ? -1 : data.ConsumeIntegral<int32_t>());
  reader.SetSensorSelect(data.ConsumeBool() ? -1 : data.ConsumeIntegral<int32_t>());
  for (int step = 0; step < 32 && data.remaining_bytes() > 0; ++step) {
    CZFrame* frame = nullptr;
    // Read in every round, even for calls that take no id, so the choice of call always follows
    // the same six bytes.
    tagBOX_FRAMEID id = ConsumeFrameId(data);
    switch (data.ConsumeIntegralInRange(0, 11)) {
      // Three of the twelve choices lead to MoveFrame, which gives it a larger share of the calls
      // than the others.
      case 0:
      case 1:
      case 2: {
        int32_t subBlock = -1;
        const int32_t flags = ConsumeMoveFlags(data);
        const int32_t camera = data.ConsumeIntegralInRange(-1, 33);
        // The flags are read in a statement of their own because the last argument depends on
        // them: a place for the frame is passed only when kMoveLoadFrame is set.
        reader.MoveFrame(flags, camera, data.ConsumeBool() ? &id : nullptr,
                         data.ConsumeIntegral<int32_t>(), &subBlock,
                         (flags & CBoxManagerReader::kMoveLoadFrame) ? &frame : nullptr);
        break;
      }
      case 3:
        reader.SearchFrame(&id, data.ConsumeIntegral<int32_t>());
        break;
      case 4:
        reader.SearchFrame(id.lTime, data.ConsumeBool());
        break;
      case 5:
        reader.LineSearch(id.lTime);
        reader.TimeCheck(id.lTime);
        break;
      case 6:
        reader.GetFrameOffset(data.ConsumeIntegral<int32_t>(),
                              data.ConsumeBool() ? &frame : nullptr);
        break;
      case 7: {
        int32_t subBlock = 0;
        // Half the time the id is null, so the call is also tried without one.
        reader.GetSubID(data.ConsumeBool() ? &id : nullptr, &subBlock);
        reader.IsSubBlockValid(data.ConsumeIntegralInRange(-2, 1026));
        break;
      }
      case 8: {
        tagBOX_INDEX records[1024];
        int32_t count = data.ConsumeIntegralInRange(-1, 1025);
        reader.GetIndexSubBlock(data.ConsumeIntegralInRange(-2, 1026), records, &count);
        break;
      }
      case 9:
        reader.SearchFrameRemote(data.ConsumeIntegralInRange(-2, 1026), &id);
        break;
      case 10: {
        int32_t position = 0;
        tagBOX_INDEX last{};
        reader.TimeCompare(id.lTime, &position);
        reader.GetLastIndex(&last);
        break;
      }
      case 11:
        reader.SetCurrentOffset(data.ConsumeIntegral<int32_t>());
        reader.SetSearchStop(data.ConsumeBool());
        break;
    }
    // The pointer starts as null in each round, so this does nothing when no frame was handed out
    // and never deletes one twice.
    delete frame;
  }
}

}  // namespace fuzz
