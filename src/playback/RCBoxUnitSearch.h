// The read controller for a folder of boxes, such as boxes copied off a recorder. It gathers its
// own catalogue of the folder (read-only, the boxes sorted by box id) and finds the box for a
// time by the boxes' own time spans rather than by an event index. Boxes are opened for reading
// only, without the overwrite check; moves are those of the site local search.
#pragma once

#include <cstdint>
#include <string>

#include "format/BoxFormat.h"
#include "platform/Env.h"
#include "platform/Types.h"
#include "playback/RCSiteLocalSearch.h"

struct tagBOX_INFORMATION;

class CRCBoxUnitSearch : public CRCSiteLocalSearch {
 public:
  explicit CRCBoxUnitSearch(dvr::Env* env = nullptr);
  // Destroy.
  ~CRCBoxUnitSearch() override;

  // Destroy, then gathers the boxes of `folder` (its event index files go to a private total
  // index manager) and makes the reader. 0; the gathering's code otherwise (1111 not a
  // directory, 2401 no box, 1003 a path too long or a null suid, 1103 a box header that could not
  // be read): the catalogue and the index manager stay until Destroy, no reader is made and moves
  // answer 1004.
  virtual int32_t Create(const std::string& folder, GUID* siteSuid);
  // This search owns its catalogue and index manager: the application's are refused (1003,
  // nothing changes).
  int32_t Create(CConstitutionData* catalogue, CTotalIndexManager* totalIndex) override;
  // Deletes the reader, the catalogue and the index manager. Always 0.
  int32_t Destroy();

  // The ids of the first box that holds time1 or lies after it and of the last box that holds
  // time2 or lies before it. 0; 1004 without a catalogue; 2401 an empty catalogue; 2501 when
  // either box is missing or the first comes after the last. Either output may be null.
  int32_t GetTimeZone(int32_t time1, int32_t time2, int32_t* firstBoxId, int32_t* lastBoxId);
  // Sets bit d of *dayFlags when the first or the last frame of a box lies on day d (0 to 31,
  // counted in whole days of 86400 seconds from monthStart). Boxes whose times cannot be read are
  // passed over. 0, also without a catalogue (no day set); 1003 for a null dayFlags.
  int32_t GetMonthInDay(int32_t monthStart, int32_t* dayFlags);

 protected:
  // Refuses a box of another site than the one gathered, as foreign (1103; the reader is closed):
  // a copied folder may hold boxes of several sites. Otherwise as the site local search.
  int32_t _LoadBox(const std::string& basePath, int32_t unused, CBoxManagerReader* reader) override;
  // A binary search over the catalogue by the boxes' spans: the box that holds gmtTime becomes
  // current, positioned on the record for the time (or one next to it); when none holds it, the
  // box probed last, positioned likewise, which lies next to the time on one side. The flags are
  // not looked at. A box that cannot be loaded becomes the controller's place with no box open,
  // so that a move goes on with its neighbour. 0; 1004 without a catalogue; 2401 an empty one;
  // 2501 when the box probed last has no positive box id.
  int32_t _SearchFirstFrame(int32_t flags, int32_t gmtTime) override;

  // -1 when gmtTime lies before the box of `record`, 1 after the minute of its last record, 0
  // within; 1112 (counted as before the time) when the box cannot be opened.
  int32_t _BoxTimeCheck(const tagBOX_INFORMATION* record, int32_t gmtTime);
  // Loads the box of `record` (at m_posBox) and makes the record for gmtTime, or one next to it,
  // current. 0; 1112 when the box cannot be loaded; the reader's codes.
  int32_t _BoxSearchFrame(const tagBOX_INFORMATION* record, int32_t gmtTime);
  // The id of the box that holds gmtTime, else of the first box after it (forward nonzero) or the
  // last before it. Nothing is loaded. 0; 2501 no such box; 1004, 2401 from the catalogue.
  int32_t _SearchBox(int32_t gmtTime, int forward, int32_t* boxId);

 private:
  // The binary search shared by _SearchFirstFrame and _SearchBox: *found is set when a box holds
  // the time (its position in *middle); otherwise *low and *high end around it and *middle is the
  // position of the box that placed the time last. A box that cannot place the time (it cannot be
  // opened or holds no record) is passed over for the nearest one in the range that can.
  int32_t BisectBoxes(int32_t gmtTime, POSITION* low, POSITION* high, POSITION* middle,
                      bool* found);
  // *place = _BoxTimeCheck of the box at pos. The catalogue's result.
  int32_t PlaceAt(POSITION pos, int32_t gmtTime, int32_t* place);
  // Whether a _BoxTimeCheck result places the time (-1, 0 or 1).
  static bool Placed(int32_t place);
  // The position nearest to *middle within low to high whose box places the time, into *middle
  // with its place. 2501 when there is none; the catalogue's result.
  int32_t NearestPlaced(POSITION low, POSITION high, int32_t gmtTime, POSITION* middle,
                        int32_t* place);
};
