// The read controller that plays back a center's copies of a site's boxes without the site. It
// keeps its own list of the copies in one folder (CCenterBoxList), finds the copy for a time by
// the copies' time spans, and walks from copy to copy by box id. Missing sub-blocks are skipped
// and frames whose payload was never fetched are passed over. Since a copy may hold dependent
// frames whose key frame was never fetched, the controller remembers per camera the last key
// frame it delivered and passes over dependent frames that do not refer to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "format/BoxFormat.h"
#include "outside/ZFrame.h"
#include "platform/Env.h"
#include "playback/CenterBoxList.h"
#include "playback/ReadController.h"

class CRCCenterLocalSearch : public CReadController {
 public:
  // The list and the reader made by Create read their files through `env`, the operating system
  // when null.
  explicit CRCCenterLocalSearch(dvr::Env* env = nullptr);
  ~CRCCenterLocalSearch() override;

  // Destroys what a previous Create made, lists the copies of `folder` and makes a center box
  // reader; the key-frame memory is cleared and the camera select is 0. The list is a snapshot:
  // copies added to the folder later are seen after the next Create. Always 0.
  int32_t Create(const std::string& folder);
  // Deletes the list, then as CReadController::Destroy. Always 0.
  virtual int32_t Destroy();

  // Moves as the flags say (the reader's move flags plus kMoveSearchFirst; kMoveSkipMissing and
  // kMoveLoadFrame are always added) and gives the frame found through *frame (the caller
  // deletes it). With kMoveSearchFirst the copy for gmtTime is loaded and its record for the
  // time made current first (_SearchFirstFrame), and the key-frame memory is cleared. camera and
  // target go to the reader; its minute is 0, so kMoveSameMinute is of no use here.
  //
  // At the end (start) of a copy the move goes on with the first (last) record of the next
  // listed copy above (below) it that can be loaded. A found frame is passed over when its
  // payload was never fetched, when its camera is 32 or more, and when it is a dependent frame
  // whose reference matches the last key frame delivered for its camera neither in time nor in
  // frame count (also when none has been delivered since the last first-frame search). A key
  // frame delivered becomes its camera's memory. Each move ends: every pass moves the reader on
  // by at least one record or to another copy.
  //
  // 0 found; 1004 without Create, with an empty list or no camera selected; 1003 without a
  // direction flag or for a null output; 1112 when no copy is open (no first-frame search yet,
  // or the last copy change failed); 2803 / 2804 when no copy above (below) could be loaded
  // (no copy is then open); _SearchFirstFrame's codes; the reader's codes (1001, 1103, 2501,
  // 3101).
  virtual int32_t MoveFrame(int32_t flags, int32_t gmtTime, int32_t camera,
                            const tagBOX_FRAMEID* target, CZFrame** frame);

  // The range of box ids of the copies that cover the two times (CCenterBoxList::GetBoxRange).
  // 0; 1004 before Create; 2501 when no copy lies between them; 1003 for a null output.
  int32_t GetTimeZone(int32_t time1, int32_t time2, int32_t* boxId1, int32_t* boxId2);
  // Bit d - 1 of *dayFlags is set when a copy's first or last present record lies on day d of
  // the month that begins at monthStart (taken as 32 days of 86400 seconds); the days between
  // are not marked, and copies that cannot be read are left out. 0; 1004 before Create; 1003
  // for a null output.
  int32_t GetMonthInDay(int32_t monthStart, int32_t* dayFlags);

 protected:
  using CReadController::_LoadBox;
  // Loads the copy for gmtTime (forward unless the flags hold kMoveBackward: the copy that holds
  // the time or the first after it; backward the one that holds it or the last before it) and
  // makes current its first record at or after the time (backward: its last one at or before
  // it). 0; 1004 before Create; 2501 no copy that way, or its records do not reach the time;
  // 2701 the copy has no sub-block present; LoadBox's codes (1101, 1103).
  virtual int32_t _SearchFirstFrame(int32_t flags, int32_t gmtTime);
  // Loads the copy of `box` from the folder. _LoadBox's codes; 1003 for a null box.
  int32_t _LoadBox(const tagIDENTIFY* box);
  // Forgets the key frames of every camera.
  void _ClearIFrame();

  std::unique_ptr<CCenterBoxList> m_pBoxList;
  tagBOX_FRAMEID m_aLastKeyFrame[kCameraCount];

 private:
  // Loads the next listed copy above (forward) or below the one last loaded, passing over those
  // that cannot be loaded. 0; 2803 / 2804 when none remains.
  int32_t ChangeBox(bool forward);
  // Whether a found frame is delivered, and the key-frame memory it updates.
  bool Deliverable(const tagBOX_INDEX& record);
  // Loads `boxId` and makes it the copy a box change steps from.
  int32_t LoadListed(int32_t boxId);

  // The box id of the copy last loaded (or tried) by its name in the folder; -1 for none.
  int32_t m_lLoadedBoxID = -1;
};
