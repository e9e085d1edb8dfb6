// The read controller for playback on the recorder itself. Given the recorder's catalogue and its
// total index manager, it finds the first frame for a time through the Time event index, opens
// that frame's box with a local write reader (which copes with boxes still being written), and
// then moves forward or backward frame by frame with the reader's filters, passing from box to
// box in catalogue order. Before every move it checks that the recorder has not reused the box.
#pragma once

#include <cstdint>
#include <string>

#include "format/BoxFormat.h"
#include "outside/ZFrame.h"
#include "platform/Env.h"
#include "playback/ReadController.h"

class CRCSiteLocalSearch : public CReadController {
 public:
  // The reader made by Create opens its files through `env`, the operating system when null.
  explicit CRCSiteLocalSearch(dvr::Env* env = nullptr);
  ~CRCSiteLocalSearch() override;

  // Moves as the flags say (the reader's move flags plus kMoveSearchFirst and kMoveIndexMode) and
  // gives the frame found through *frame with kMoveLoadFrame (the caller deletes it).
  //
  // With kMoveSearchFirst the frame of the Time event nearest to gmtTime becomes current first
  // (_SearchFirstFrame). Then the reader moves from its current record; when it reaches the end
  // (2703) or the start (2704) of its box, the next or previous box of the catalogue that can be
  // loaded is loaded (_GetNextBox passes over the others) and the move goes on from its first or
  // last record, which is examined itself. So a move plays each catalogued box once and ends,
  // whatever box ids the catalogue holds. When the controller stands on a box that could not be
  // loaded (by a box change or a first-frame search), no box is open and a move forward or
  // backward starts with the first or last record of the neighbouring box that can be loaded.
  // gmtTime is also the reader's minute (kMoveSameMinute), camera its camera (kMoveOneCamera),
  // target its target identity (kMoveToTarget).
  //
  // 0 found; 1004 without Create, when no box is loaded and the controller has no place (no
  // first-frame search yet, or after 2707), or when no box is open and the flags name no
  // direction; 2404 / 2405 past the last / first box of the catalogue that can be loaded (the
  // last box examined stays loaded unless boxes were passed over after it; a further move the
  // same way asks the catalogue again, so it goes on into a box added since); 2707 the recorder
  // has reused the box, which is closed, and the controller has no place then; 3101 stopped
  // (SearchStop); _SearchFirstFrame's codes; the reader's codes and the catalogue's codes and
  // the other LoadBox codes of a box change, passed on.
  virtual int32_t MoveFrame(int32_t flags, int32_t gmtTime, int32_t camera,
                            const tagBOX_FRAMEID* target, CZFrame** frame);

  // Deletes any previous reader (Destroy), takes the catalogue and the total index manager (not
  // owned) and makes a local write reader; boxes are then opened for reading with the overwrite
  // check. The camera select is 0 afterwards. Always 0.
  virtual int32_t Create(CConstitutionData* catalogue, CTotalIndexManager* totalIndex);

 protected:
  // Makes the frame of the Time event nearest to gmtTime current: a forward search (flags with
  // kMoveForward) takes the earliest events at or after its minute, a backward one the latest at
  // or before it, and of those the one nearest to gmtTime; the event's box is loaded and the
  // event's own record made current. 1003 without kMoveIndexMode in the flags; the index search's
  // 2501; the catalogue's codes when the event's box is not catalogued (the loaded box stays);
  // LoadBox's codes (1101, 1103: the event's box cannot be loaded; it becomes the controller's
  // place all the same, with no box open); 2709 when the event's record lies beyond the box's
  // count; 1005 without an index manager or a catalogue.
  virtual int32_t _SearchFirstFrame(int32_t flags, int32_t gmtTime);

  // --- For the searches of one folder, which own their catalogue and index manager -----------

  // Destroy (through the caller), then sets the search mode, gathers the boxes of `folder` into
  // a private catalogue (read-only mode; the folder's event index files go to a private total
  // index manager) and makes the reader. 0; the gathering's code otherwise (1103 for a box
  // header that could not be read): the catalogue and the index manager stay until
  // DeleteFolderCatalogue, and no reader is made.
  int32_t GatherFolder(int32_t searchMode, const std::string& folder, GUID* siteSuid);
  // Deletes the private catalogue and index manager of GatherFolder.
  void DeleteFolderCatalogue();
  // Refuses a box of another site than the one gathered, as foreign (1103; the reader is
  // closed): a copied folder may hold boxes of several sites. Otherwise as _LoadBox.
  int32_t LoadBoxOfSite(const std::string& basePath, int32_t unused, CBoxManagerReader* reader);
};
