/*
 * Estimates how long a store holds footage, from its kept layout, the room on its recording drives
 * and what its boxes hold now.
 */
#include "app/SpaceHeld.h"

#include <algorithm>
#include <string>

#include "app/DriveRoom.h"
#include "format/BoxFormat.h"

namespace tool {

SpaceHeld MeasureSpaceHeld(Store& store, const std::vector<BoxSummary>& boxes, int32_t first,
                           int32_t last) {
  SpaceHeld space;
  if (!store.StoredLayout(&space.layout)) return space;
  std::vector<std::string> folders;
  for (char drive : store.RecordingDrives()) folders.push_back(store.DataFolder(drive));
  const uint64_t indexFileSize =
      kBoxIndexHeaderSize + uint64_t{kBoxIndexRecordSize} * space.layout.RecordsPerBox();
  const DrivesRoom room = MeasureDrivesRoom(store.env(), folders, indexFileSize,
                                            space.layout.boxDataSize, /*ringLength=*/0);
  // With 100 boxes in the layout, room for 40 and 45 catalogued, 45 count; the floor of 2 still
  // yields to a smaller layout.
  space.boxes = static_cast<uint32_t>(
      std::min<uint64_t>(space.layout.boxes, std::max<uint64_t>({room.boxes, boxes.size(), 2})));
  // Boxes with a problem add nothing to the fill.
  for (const BoxSummary& box : boxes)
    if (box.problem.empty()) space.filled += BoxFilled(space.layout, box.dataWritten, box.records);
  space.holdsSeconds = HoldSeconds(space.boxes, int64_t{last} - first, space.filled);
  space.known = space.holdsSeconds > 0;
  return space;
}

}  // namespace tool
