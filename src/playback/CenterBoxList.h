// The box ids of a center's folder of copies, ascending, with the search for the copy that holds
// a time. A snapshot: copies added to the folder later are seen after the next LoadFolder.
//
// The folder is a center's own, but its names are what peers sent: only a file whose base name
// is the eight-digit form of a box id ("%08d", so no sign and no other text) names a copy; other
// files are not listed, and an id is listed once however many names match it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Env.h"

class CCenterBoxList {
 public:
  // An empty list that has not loaded a folder. Files are read through `env`, the operating
  // system when null.
  explicit CCenterBoxList(dvr::Env* env = nullptr);
  virtual ~CCenterBoxList();
  CCenterBoxList(const CCenterBoxList&) = delete;
  CCenterBoxList& operator=(const CCenterBoxList&) = delete;

  // Lists the copies ("*.bix") of `folder`, ascending by box id. A folder that cannot be read
  // or holds no copy gives an empty list (the folder is then not kept). Always 0.
  int32_t LoadFolder(const std::string& folder);
  // Empties the list; it then counts as never loaded.
  void Clear();
  // The box id at `index`, -1 outside 0 to count - 1.
  int32_t GetBoxIDAt(int32_t index) const;
  int32_t GetCount() const { return m_nCount; }
  // The lowest and the highest box id. 0; 1004 when the list is empty; 1003 for a null output.
  int32_t GetFirstBoxID(int32_t* boxId) const;
  int32_t GetLastBoxID(int32_t* boxId) const;
  // The smallest listed id above `boxId` (forward nonzero) or the largest below it; -1 when
  // there is none.
  int32_t GetNeighbourBoxID(int32_t boxId, int forward) const;
  // The copy that holds `gmtTime` or, forward, the first one after it; backward, the last one
  // before it (see _FindIndex). 0; 1004 before LoadFolder; 2501 when there is none; 1003 for a
  // null output.
  int32_t SearchBox(int32_t gmtTime, int forward, int32_t* boxId);
  // The range of box ids that covers the two times: the forward search for time1 and the
  // backward search for time2. 0; SearchBox's codes; 2501 when the first lies above the second.
  int32_t GetBoxRange(int32_t time1, int32_t time2, int32_t* boxId1, int32_t* boxId2);
  // "%s\%08d" of the folder and the box id.
  std::string BasePath(int32_t boxId) const;

 protected:
  // A binary search over the list by the copies' time spans: the index of the copy that holds
  // the time, else forward the one after it, backward the one before it; -1 for none.
  int32_t _FindIndex(int32_t gmtTime, int forward);
  // -1 when the time lies before the first present record of the copy at `index`, 1 after its
  // last one, else 0; also 0 when the copy cannot be loaded or has no sub-block present.
  int32_t _CompareTime(int32_t gmtTime, int32_t index);

 private:
  void Append(int32_t boxId);

  std::unique_ptr<int32_t[]> m_plBoxID;
  int32_t m_nSize = 0;
  int32_t m_nCount = 0;
  std::string m_strFolder;
  dvr::Env* m_pEnv;
};
