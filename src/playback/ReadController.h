// The base of the read controllers, the objects through which applications play back and search
// recordings. A controller owns one box reader, knows the catalogue and the total index manager
// (both the application's; the controller only points at them), and keeps what must survive when
// playback passes from one box to the next: the catalogue position of the box now loaded, the
// camera and sensor selects, the search stop flag and the search mode that decides how boxes are
// opened. The concrete searches derive from it and make the reader in their Create.
//
// One thread drives a controller. SearchStop alone may be called from another thread while a move
// runs; the stop then stays in force, across box changes, until SearchStop(0) or Destroy.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "box/BoxManagerReader.h"
#include "format/BoxFormat.h"
#include "outside/ZFrame.h"
#include "platform/Env.h"
#include "platform/Types.h"

class CConstitutionData;
class CTotalIndexManager;
struct tagBOX_INFORMATION;

class CReadController {
 public:
  // Move flags on which only the controllers act; the readers pass over them.
  static constexpr int32_t kMoveSearchFirst = 0x10000;  // find the frame for the time first
  static constexpr int32_t kMoveIndexMode = 0x200000;   // find it through the event index
  static constexpr int32_t kMoveLoadGivenBox = 0x20;    // centre remote: load the caller's box

  // Search modes (m_lSearchMode), set by each Create.
  static constexpr int32_t kSearchModeNone = 0;
  static constexpr int32_t kSearchModeSiteLocal = 1;
  static constexpr int32_t kSearchModeSiteRemote = 2;
  static constexpr int32_t kSearchModeKeepCount = 3;  // no controller uses it
  static constexpr int32_t kSearchModeCenter = 4;
  static constexpr int32_t kSearchModeBoxUnit = 6;
  static constexpr int32_t kSearchModeBackupDrive = 7;

  // No reader, search mode 0 (every box load is refused), camera select 0, sensor select -1.
  // The readers the subclasses make open their files through `env`, the operating system when
  // null.
  explicit CReadController(dvr::Env* env = nullptr);
  // Destroy.
  virtual ~CReadController();
  CReadController(const CReadController&) = delete;
  CReadController& operator=(const CReadController&) = delete;

  // Deletes the reader (closing its box) and resets the camera select to 0, the sensor select to
  // -1, the search mode, the stop flag and the box position. The catalogue and index manager
  // pointers, the folder, the search status and the needed box keep their values. Always 0.
  int32_t Destroy();

  // The selects handed to every box this controller loads, and at once to the reader when there
  // is one. Always 0 (the getters 1003 for a null output).
  int32_t SetCameraSelect(int32_t mask);
  int32_t GetCameraSelect(int32_t* mask);
  int32_t SetSensorSelect(int32_t mask);
  int32_t GetSensorSelect(int32_t* mask);
  // The index kind (0 Time, 1 PreAlarm, 2 Sensor, 3 Motion) that _IndexModeSearchBoxOpen
  // searches. Always 0 (the getter 1003 for a null output).
  int32_t SetSearchStatus(int32_t kind);
  int32_t GetSearchStatus(int32_t* kind);
  // Skipping is not provided: always 1002, nothing changes.
  int32_t SetSkipStatus();
  int32_t GetSkipStatus();

  // Sets the stop flag of this controller and of its reader: a running move answers 3101 before
  // the next record or box it examines, and so does every later move until SearchStop(0). Safe to
  // call from another thread while a move runs. 0; 1004 without a reader (nothing changes).
  int32_t SearchStop(int stop);

  // Gives no frame: *frame becomes null. 0; 1003 for a null output.
  int32_t GetCurrentPosFrame(CZFrame** frame);
  // The needed box, which no operation of the site searches assigns (box id 0). 0; 1003 for a
  // null output.
  int32_t GetNeedBox(tagIDENTIFY* box);
  // The total index manager this controller searches. 0; 1003 for a null output.
  int32_t GetIndexManager(CTotalIndexManager** manager);
  // The record count of the loaded box, as the reader fixed it when loading. 0; 1004 without a
  // reader or when no box is open; 1003 for a null output.
  int32_t GetBoxItemCount(uint32_t* count);
  // The reader's in-memory headers of the loaded box (either output may be null). The reader's
  // result (1004 when no box is open); 1004 without a reader.
  int32_t GetCurrentBoxHeader(tagBOX_FILE_INDEXHDR* indexHeader, tagBOX_FILE_FRAMEHDR* frameHeader);
  // The path of the loaded box's index file, empty when none is open. The reader's result (1004
  // when it has no file object); 1004 without a reader; 1003 for a null output.
  int32_t GetCurrentBoxPath(std::string* path);

 protected:
  // Opens the box at basePath (without extension) in `reader` with this controller's open flags,
  // catalogue, selects and stop flag. The second argument is not used. 1004 when the search mode
  // has no open flags or there is no reader; else the reader's LoadBox result.
  virtual int32_t _LoadBox(const std::string& basePath, int32_t unused, CBoxManagerReader* reader);

  // The open flags of the search mode: 0x22 for modes 1 and 2, 0x0A for 3 and 4, 0x02 for 6 and
  // 7, 0 (none) for any other.
  int32_t _GetBoxOpenFlag();

  // Loads the next (forward nonzero) or previous box of the catalogue in box id order, with its
  // current record at 0. The step starts from the controller's place: the record of the loaded
  // box (or of the box that could not be loaded), found again by its folder and name when the
  // catalogue has changed since (records added, renumbered or removed shift the positions), so that
  // no box is skipped or played twice, also among boxes that share a box id; a place the
  // catalogue no longer names steps from the position it was at. A box that cannot be loaded
  // (1101, 1103) is passed over: the step goes on with the box after it, and the controller keeps
  // its place on the last box passed over, with no box open. 2404 / 2405 when no box that can be
  // loaded remains that way: the position and the loaded box stay as they were unless boxes were
  // passed over. 2405 also, whatever the direction, when the record reached has a box id below 1
  // (it is not loaded; the place stays). Other catalogue results (1004, 2401, 2406 for no
  // position) and the other failures of the load (1003, 1004) are returned with the position reset
  // to none; 1005 without a catalogue.
  int32_t _GetNextBox(int forward);
  // Whether the box at basePath was recorded by the catalogue's site (true without a catalogue).
  // A box whose header cannot be read is left to the load to refuse.
  bool IsOfCataloguedSite(const std::string& basePath);

  // Loads the box holding the event of kind m_lSearchStatus nearest to gmtTime (forward nonzero:
  // at or after its minute, else at or before), with its current record at 0. The index search's
  // 1003 and 2501 are returned; 2501 also when the event's box is not catalogued (the position
  // becomes none) or cannot be loaded (it becomes the place all the same, see _GetNextBox); 1005
  // without an index manager or a catalogue. The third argument is not used.
  int32_t _IndexModeSearchBoxOpen(int32_t gmtTime, int forward, tagBOX_FRAMEID* unused);

  // Loads the box of a catalogue record (_LoadBox) as the controller's place; the caller has set
  // m_posBox to the record's position. A box that cannot be loaded stays the place (see
  // StandsOnUnloadedBox). _LoadBox's result.
  int32_t LoadCatalogued(const tagBOX_INFORMATION& record);
  // True when the controller's place is a box that could not be loaded: no box is open, and a
  // move in either direction goes on with the neighbouring box (_GetNextBox).
  bool StandsOnUnloadedBox();

  // "%s\%s" of a catalogue record's folder and base name.
  static std::string BoxBasePath(const tagBOX_INFORMATION& record);
  // The Env given at construction (null: the operating system).
  dvr::Env* env() const { return m_pEnv; }

  std::atomic<int32_t> m_bSearchStop{0};
  std::unique_ptr<CBoxManagerReader> m_pReader;
  // The catalogue position of the loaded box, or of the box that could not be loaded.
  POSITION m_posBox = kNoPosition;
  CConstitutionData* m_pConstitutionData = nullptr;
  CTotalIndexManager* m_pTotalIndex = nullptr;
  int32_t m_lCameraSelect = 0;
  int32_t m_lSensorSelect = -1;
  int32_t m_lSearchStatus = 0;
  int32_t m_lSearchMode = kSearchModeNone;
  std::string m_strFolder;
  tagIDENTIFY m_needBox{0};

 private:
  // Sets m_posBox to where the controller's place stands in the catalogue now (see _GetNextBox).
  void FindPlaceAgain();
  // The base path of the controller's place: the loaded box, else the box that could not be
  // loaded; empty when there is neither.
  std::string PlaceBasePath();

  // The base path of the box at m_posBox when it could not be loaded, empty otherwise.
  std::string m_strUnloadedBox;
  dvr::Env* m_pEnv;
};
