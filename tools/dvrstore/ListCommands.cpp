// ls, calendar and day: what the recording holds, by box, by month and by minute of a day.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "CommandOptions.h"
#include "Commands.h"
#include "ToolError.h"
#include "app/BoxLayout.h"
#include "app/DriveRoom.h"
#include "app/Store.h"
#include "app/TimeText.h"
#include "box/BoxIndexFile.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/SaveDateManager.h"
#include "eventindex/TotalIndexManager.h"
#include "format/BoxFormat.h"
#include "format/ResultCodes.h"
#include "outside/FileIO.h"
#include "platform/Text.h"
#include "platform/Time.h"
#include "util/ZUtil.h"

namespace tool {

namespace {

using nlohmann::json;

constexpr char kHeatLevels[] = " .:-=+*#";  // no frame, then more and more frames per minute
// The index of the last character, '#': 9 bytes with the closing NUL, less 2, is 7.
constexpr int kHeatTop = sizeof(kHeatLevels) - 2;

// One set of options serves all three commands; each reads the fields marked with its name,
// besides store and json.
struct ListOptions {
  StoreOptions store;
  bool json = false;
  std::string month;  // calendar: YYYY-MM
  std::string day;    // day: YYYY-MM-DD
  int camera = 0;     // day: 1-based; all cameras summed unless cameraGiven
  // Set by the day callback. Without it a typed --camera 0 would look like no --camera and be
  // drawn as the sum instead of being refused.
  bool cameraGiven = false;
};

void Print(const std::string& text) { std::fputs(text.c_str(), stdout); }

void PrintJson(const json& value) { Print(value.dump(2) + "\n"); }

// The 1-based numbers of the cameras in a 32-bit camera mask.
std::vector<int> CamerasOf(uint32_t mask) {
  std::vector<int> cameras;
  // Bit 0 is camera 1, so mask 5 gives 1 and 3. The unsigned 1u keeps the shift to bit 31, camera
  // 32, well defined.
  for (int c = 0; c < kCameraCount; ++c)
    if (mask & (1u << c)) cameras.push_back(c + 1);
  return cameras;
}

// {1, 3} gives "1,3"; an empty list gives "-", so the column is never blank.
std::string JoinNumbers(const std::vector<int>& numbers) {
  std::string text;
  for (int n : numbers) text += (text.empty() ? "" : ",") + std::to_string(n);
  return text.empty() ? "-" : text;
}

// --- The catalogue's boxes -----------------------------------------------------------------------

// What the listing reads of one catalogued box.
struct BoxSummary {
  tagBOX_INFORMATION info{};
  std::string problem;  // empty when the index header was read
  // Holds the file's values only when problem is empty, as do the records and times below.
  tagBOX_FILE_INDEXHDR header{};
  int64_t records = 0;  // records written, bounded by the file's room
  // Taken from the first and the last record alone, so both stay 0 in a box without records.
  int32_t firstTime = 0;
  int32_t lastTime = 0;
  uint64_t dataWritten = 0;  // the end of the last record's payload
  uint64_t indexBytes = 0;   // the files' lengths
  uint64_t dataBytes = 0;
  uint64_t usedBytes = 0;  // the space both files take on their drive

  // The folder path starts with its drive letter, which the listing sorts and groups by.
  char drive() const { return info.szPath[0]; }
  // The path without extension: ".bix" added gives the index file, ".box" the data file.
  std::string basePath() const { return std::string(info.szPath) + "\\" + info.szName; }
};

// Walks the catalogue from its first position until no next one is found. A record that cannot be
// read is left out and the walk goes on; an empty catalogue gives an empty list.
std::vector<tagBOX_INFORMATION> CatalogueRecords(CConstitutionData& catalogue) {
  std::vector<tagBOX_INFORMATION> records;
  POSITION pos = 0;
  if (catalogue.GetFirstItemPos(&pos) != rc::kOk) return records;
  do {
    tagBOX_INFORMATION record{};
    if (catalogue.GetPositionItem(&pos, &record) == rc::kOk) records.push_back(record);
  } while (catalogue.GetNextItemPos(&pos) == rc::kOk);
  return records;
}

// 0 when the file's details cannot be had, so a missing file adds nothing to the sums.
uint64_t FileSize(dvr::Env* env, const std::string& path) {
  dvr::FindData info;
  return env->GetFileInfo(path, &info) ? info.size : 0;
}

// The space a file takes: less than its length where a box file was made long and not yet
// filled.
uint64_t SpaceUsed(dvr::Env* env, const std::string& path) {
  uint64_t bytes = 0;
  return env->GetSpaceUsed(path, &bytes) ? bytes : 0;
}

// Opens the box's index file and reads its header: the problem, or empty text.
std::string OpenIndex(CFileIO* file, const BoxSummary& box, tagBOX_FILE_INDEXHDR* header) {
  // The file is the caller's and stays open on success, so the caller can go on to read the
  // records through it.
  if (!file->Open(box.basePath() + ".bix", CFile::modeRead | CFile::typeBinary))
    return "index file missing";
  dvr::BoxIndexFile index(*file);
  if (index.ReadHeader(header) != rc::kOk) return "index header damaged";
  return "";
}

// The records written: the header's count, or when it was not recorded those whose item
// numbers follow on; never more than the file holds.
int64_t RecordCount(dvr::BoxIndexFile<CFile>& index, const tagBOX_FILE_INDEXHDR& header) {
  // A header count of 1000 in a file with room for 900 whole records gives 900. A negative count
  // means it was not recorded, and the records have to be scanned instead.
  if (header.lItemCount >= 0)
    return std::min<int64_t>(header.lItemCount, index.WholeRecordsInFile());
  // Items are numbered from 1, so record k must carry k + 1. The scan ends at the first that does
  // not: item numbers 1, 2, 3, 0 give three records.
  return index.ScanRecords([](int64_t k, const tagBOX_INDEX& record) {
    return record.dwItemNo == static_cast<uint64_t>(k) + 1;
  });
}

// Gathers sizes first and contents second, so a box whose index is missing or damaged still shows
// what it takes on disk. A read failure becomes the box's problem text, and the other boxes are
// still listed.
BoxSummary Summarize(dvr::Env* env, const tagBOX_INFORMATION& info) {
  BoxSummary box;
  box.info = info;
  box.indexBytes = FileSize(env, box.basePath() + ".bix");
  box.dataBytes = FileSize(env, box.basePath() + ".box");
  box.usedBytes = SpaceUsed(env, box.basePath() + ".bix") + SpaceUsed(env, box.basePath() + ".box");
  CFileIO file(env);
  try {
    box.problem = OpenIndex(&file, box, &box.header);
    if (!box.problem.empty()) return box;
    dvr::BoxIndexFile index(file);
    box.records = RecordCount(index, box.header);
    // Only the two end records are read, which keeps the listing quick but takes the box's records
    // to be in time order.
    if (box.records > 0) {
      tagBOX_INDEX record;
      index.ReadRecord(0, &record);
      box.firstTime = record.frameID.lTime;
      index.ReadRecord(box.records - 1, &record);
      box.lastTime = record.frameID.lTime;
      // Widened before the addition, so the end of the payload is worked out in 64 bits.
      box.dataWritten = uint64_t{record.dwDataOffset} + record.dwDataSize;
    }
  } catch (const CFileException& e) {
    // The failure may come after records was set, while the times are still 0, so users of a
    // summary must look at problem before they trust its times.
    box.problem = std::string("unreadable: ") + e.what();
  }
  return box;
}

// The common source of boxes for ls and day: gathers the catalogue, summarizes each record of it,
// and groups the result by drive. RunLs depends on that grouping, as it starts a new drive
// whenever the letter changes.
std::vector<BoxSummary> SummarizeCatalogue(Store& store) {
  CConstitutionData catalogue(store.env());
  CTotalIndexManager indexes(store.env());
  store.GatherForViewing(&catalogue, &indexes);
  std::vector<BoxSummary> boxes;
  for (const tagBOX_INFORMATION& info : CatalogueRecords(catalogue))
    boxes.push_back(Summarize(store.env(), info));
  // By drive, then in catalogue (box id) order.
  std::stable_sort(boxes.begin(), boxes.end(),
                   [](const BoxSummary& a, const BoxSummary& b) { return a.drive() < b.drive(); });
  return boxes;
}

// --- ls ------------------------------------------------------------------------------------------

// How long the store's boxes hold footage at the rate of the span and boxes it holds now: the
// layout's, or as many as the drives hold when that is fewer (a recorder keeps no more).
struct SpaceHeld {
  bool known = false;  // the store keeps a layout and holds a span
  BoxLayout layout;
  // At most the planned number, and at least two if the plan allows.
  uint32_t boxes = 0;  // the boxes kept
  double filled = 0;   // boxes' worth held
  int64_t holdsSeconds = 0;
};

// Works out how many boxes the store can keep and how many boxes' worth it holds now, then lets
// HoldSeconds relate the two to the recorded span. It leaves known false when the store has no
// layout.
SpaceHeld MeasureSpaceHeld(Store& store, const std::vector<BoxSummary>& boxes, int32_t first,
                           int32_t last) {
  SpaceHeld space;
  if (!store.StoredLayout(&space.layout)) return space;
  std::vector<std::string> folders;
  for (char drive : store.RecordingDrives()) folders.push_back(store.DataFolder(drive));
  // The length of a full index file: its header and one record for each the layout allows. The
  // cast makes the product 64 bits wide.
  const uint64_t indexFileSize =
      kBoxIndexHeaderSize + uint64_t{kBoxIndexRecordSize} * space.layout.RecordsPerBox();
  const DrivesRoom room = MeasureDrivesRoom(store.env(), folders, indexFileSize,
                                            space.layout.boxDataSize, /*ringLength=*/0);
  // Planned 100, room for 40 and 12 present gives 40; planned 4 with the same room gives 4;
  // planned 100 with room for 1 and 1 present gives 2. Boxes already present count even where the
  // drives report less room.
  space.boxes = static_cast<uint32_t>(
      std::min<uint64_t>(space.layout.boxes, std::max<uint64_t>({room.boxes, boxes.size(), 2})));
  // Boxes with a problem are left out, since their figures may be incomplete.
  for (const BoxSummary& box : boxes)
    if (box.problem.empty()) space.filled += BoxFilled(space.layout, box.dataWritten, box.records);
  space.holdsSeconds = HoldSeconds(space.boxes, int64_t{last} - first, space.filled);
  // An empty span or nothing filled gives no rate to go by; callers leave the space line out
  // unless this is true.
  space.known = space.holdsSeconds > 0;
  return space;
}

// Call it only when space.known is set. The text names the boxes that can be kept, not those
// planned, and mentions the plan only where the drives fall short of it.
std::string SpaceLine(const SpaceHeld& space, int32_t first, int32_t last) {
  std::string line =
      dvr::StrFormat("space: %s hold about %s at the current rate (%.1f boxes filled in %s",
                     LayoutText(BoxLayout{space.boxes, space.layout.boxDataSize}).c_str(),
                     DurationText(space.holdsSeconds).c_str(), space.filled,
                     DurationText(int64_t{last} - first).c_str());
  if (space.boxes < space.layout.boxes)
    line += dvr::StrFormat("; the drives hold %u of the %u boxes planned", space.boxes,
                           space.layout.boxes);
  return line + ")\n";
}

// A span of stored times: local text as every command shows times, and unambiguous forms, Unix
// seconds and ISO 8601 with the offset.
json SpanJson(int32_t first, int32_t last) {
  return {{"from", FormatTime(first)},       {"to", FormatTime(last)},
          {"fromTime", UnixTime(first)},     {"toTime", UnixTime(last)},
          {"fromIso", FormatIsoTime(first)}, {"toIso", FormatIsoTime(last)}};
}

// The recorder's standard offset, or null when the store keeps no clock description.
json RecorderOffsetJson(const Store& store) {
  const std::optional<int32_t> offset = store.RecorderOffset();
  // Tests whether there is a value, not whether it is zero: an offset of 0 is printed as 0, and
  // null is kept for a store without one.
  return offset ? json(*offset) : json(nullptr);
}

// The sizes are there for every box. A box with a problem gets the problem text but no records,
// cameras or span, and an empty box gets no span, so a reader of the JSON must expect those keys
// to be absent.
json BoxJson(const BoxSummary& box) {
  json entry = {{"id", box.info.lBoxID},
                {"name", box.info.szName},
                {"indexBytes", box.indexBytes},
                {"dataBytes", box.dataBytes},
                {"bytes", box.indexBytes + box.dataBytes},
                {"usedBytes", box.usedBytes}};
  if (!box.problem.empty()) {
    entry["problem"] = box.problem;
    return entry;
  }
  entry["records"] = box.records;
  entry["cameras"] = CamerasOf(box.header.dwCameraMask);
  if (box.records > 0) {
    entry.update(SpanJson(box.firstTime, box.lastTime));
  }
  return entry;
}

// A box with a problem shows the problem text in place of times, count and cameras, but still the
// space it takes.
std::string BoxLine(const BoxSummary& box) {
  std::string line = dvr::StrFormat("  %10d  %-8s", box.info.lBoxID, box.info.szName);
  const std::string size = BytesText(box.usedBytes);
  if (!box.problem.empty()) return line + "  " + box.problem + "  " + size + "\n";
  const std::string span = box.records > 0
                               ? FormatTime(box.firstTime) + "  " + FormatTime(box.lastTime)
                               : std::string("(empty)") + std::string(34, ' ');
  return line + dvr::StrFormat("  %s  %8lld  %10s  %s\n", span.c_str(),
                               static_cast<long long>(box.records), size.c_str(),
                               JoinNumbers(CamerasOf(box.header.dwCameraMask)).c_str());
}

void RunLs(const ListOptions& options) {
  Store store(options.store, StoreUse::kReading);
  const std::vector<BoxSummary> boxes = SummarizeCatalogue(store);
  int64_t records = 0;
  uint64_t bytes = 0;
  uint64_t used = 0;
  // 0 stands for no time found yet, in both variables.
  int32_t first = 0, last = 0;
  for (const BoxSummary& box : boxes) {
    records += box.records;
    bytes += box.indexBytes + box.dataBytes;
    used += box.usedBytes;
    // The boxes come by drive, not by time, so the span is the smallest first and the largest last
    // time. Unreadable and empty boxes would bring in a false 0.
    if (box.problem.empty() && box.records > 0) {
      if (first == 0 || box.firstTime < first) first = box.firstTime;
      if (box.lastTime > last) last = box.lastTime;
    }
  }
  GUID site = store.Site();
  const std::string siteText = CZUtil::SUIDToString(&site);
  const SpaceHeld space = MeasureSpaceHeld(store, boxes, first, last);

  if (options.json) {
    json drives = json::array();
    for (const BoxSummary& box : boxes) {
      const std::string letter = std::string(1, box.drive()) + ":";
      // The boxes are sorted by drive, so comparing with the last entry is enough to tell when a
      // new drive begins. The test for empty must come first, as back() needs an element.
      if (drives.empty() || drives.back()["drive"] != letter)
        drives.push_back(
            {{"drive", letter}, {"folder", box.info.szPath}, {"boxes", json::array()}});
      drives.back()["boxes"].push_back(BoxJson(box));
    }
    json total = {
        {"boxes", boxes.size()}, {"records", records}, {"bytes", bytes}, {"usedBytes", used}};
    // last is still 0 when no box gave a span; the total then carries no times.
    if (last != 0) total.update(SpanJson(first, last));
    json listing = {{"site", siteText},
                    {"recorderOffset", RecorderOffsetJson(store)},
                    {"drives", drives},
                    {"total", total}};
    if (space.known)
      listing["space"] = {{"boxes", space.boxes},
                          {"plannedBoxes", space.layout.boxes},
                          {"boxBytes", space.layout.boxDataSize},
                          {"boxesFilled", space.filled},
                          {"holdsSeconds", space.holdsSeconds}};
    PrintJson(listing);
    return;
  }
  Print("site " + siteText + "\n");
  // No drive letter equals 0, so the first box prints a drive heading.
  char drive = 0;
  for (const BoxSummary& box : boxes) {
    if (box.drive() != drive) {
      drive = box.drive();
      std::string host;
      // A folder without a host path is still listed, with "not mapped" in its place.
      if (!store.env()->ResolveHostPath(box.info.szPath, &host)) host = "not mapped";
      Print(dvr::StrFormat("drive %c: %s (%s)\n", drive, box.info.szPath, host.c_str()));
      Print(dvr::StrFormat("  %10s  %-8s  %-19s  %-19s  %8s  %10s  %s\n", "box", "file", "from",
                           "to", "records", "on disk", "cameras"));
    }
    Print(BoxLine(box));
  }
  // Counts the space taken on disk rather than the files' lengths; the JSON gives both.
  Print(dvr::StrFormat("total: %zu boxes, %lld records, %s on disk", boxes.size(),
                       static_cast<long long>(records), BytesText(used).c_str()));
  if (last != 0) Print(", " + FormatTime(first) + " to " + FormatTime(last));
  Print("\n");
  if (space.known) Print(SpaceLine(space, first, last));
}

// --- calendar ------------------------------------------------------------------------------------

std::string MonthText(int year, int month) { return dvr::StrFormat("%04d-%02d", year, month); }

// Bit 0 is day 1, so flags of 5 give days 1 and 3.
std::vector<int> DaysOf(int32_t dayFlags) {
  std::vector<int> days;
  for (int d = 1; d <= 31; ++d)
    if (dayFlags & (1 << (d - 1))) days.push_back(d);
  return days;
}

// Day of the week of a calendar date, 0 = Monday.
int Weekday(int year, int month, int day) {
  static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, which puts the leap day at the end of the
  // counted year, where the table need not know of it.
  if (month < 3) --year;
  // For 2024-03-01: 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 = 5, Friday counted from
  // Sunday. The line below turns it to 4, Friday counted from Monday.
  const int sunday0 = (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
  return (sunday0 + 6) % 7;
}

// The month must be from 1 to 12, as it indexes the table. February has 29 days in 2024 and 2000
// but 28 in 1900.
int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The month as a grid of weeks from Monday; a day that holds recordings is marked with "*".
std::string MonthGrid(int year, int month, int32_t dayFlags) {
  static const char* kNames[] = {"January",   "February", "March",    "April",
                                 "May",       "June",     "July",     "August",
                                 "September", "October",  "November", "December"};
  std::string grid = dvr::StrFormat("%s %d\n", kNames[month - 1], year);
  grid += " Mo  Tu  We  Th  Fr  Sa  Su\n";
  // The days of the first week that belong to the month before; each takes a cell of four
  // characters. March 2024 starts on a Friday, so lead is 4 and the indent 16.
  const int lead = Weekday(year, month, 1);
  grid += std::string(4 * lead, ' ');
  for (int d = 1; d <= DaysInMonth(year, month); ++d) {
    grid += dvr::StrFormat("%3d%c", d, dayFlags & (1 << (d - 1)) ? '*' : ' ');
    // Ends the row after a Sunday: with lead 4 that is first day 3, as 4 + 3 = 7.
    if ((lead + d) % 7 == 0) grid += "\n";
  }
  // Closes a last week that is not full. March 2024 ends on a Sunday, 4 + 31 = 35, so its row is
  // already closed and a second newline would leave a gap.
  if ((lead + DaysInMonth(year, month)) % 7 != 0) grid += "\n";
  return grid + "* a day with recordings\n";
}

void RunCalendar(const ListOptions& options) {
  int year = 0, month = 0;
  // Parsed before the store is opened, so a mistyped month fails at once.
  if (!options.month.empty()) ParseMonth(options.month, "--month", &year, &month);
  Store store(options.store, StoreUse::kReading);
  CConstitutionData catalogue(store.env());
  CTotalIndexManager indexes(store.env());
  store.GatherForViewing(&catalogue, &indexes);
  CSaveDateManager saveDates;
  // saveDates works from indexes, which GatherForViewing must have filled first and which must
  // outlive it.
  saveDates.Create(&indexes);
  ExpectOk(saveDates.LoadSaveDate(), "reading the saved dates");

  std::vector<tagSAVE_YEARMONTH_DATE> months;
  const tagSAVE_YEARMONTH_DATE* table = saveDates.GetMonthData();
  // A null table gives no months. Months without a recorded day are passed over, unless --month is
  // given, when the search below picks the one wanted.
  for (int i = 0; table && i < saveDates.GetMonthCount(); ++i)
    if (table[i].nDayFlags != 0 || !options.month.empty()) months.push_back(table[i]);
  if (!options.month.empty()) {
    auto found = std::find_if(months.begin(), months.end(), [&](const auto& m) {
      return m.yearMonth.wYear == year && m.yearMonth.byMonth == month;
    });
    // A month the store knows nothing of is shown as an empty calendar, not as an error. From here
    // on months has exactly one entry, which the months[0] below relies on.
    tagSAVE_YEARMONTH_DATE chosen{{static_cast<int16_t>(year), static_cast<uint8_t>(month), 0}, 0};
    if (found != months.end()) chosen = *found;
    months = {chosen};
  }

  // The JSON has the same shape with and without --month: a list of months, with one entry when a
  // month was chosen.
  if (options.json) {
    json list = json::array();
    for (const auto& m : months)
      list.push_back({{"month", MonthText(m.yearMonth.wYear, m.yearMonth.byMonth)},
                      {"days", DaysOf(m.nDayFlags)}});
    PrintJson({{"months", list}});
    return;
  }
  if (!options.month.empty()) {
    Print(MonthGrid(year, month, months[0].nDayFlags));
    return;
  }
  if (months.empty()) Print("no day holds recordings\n");
  for (const auto& m : months) {
    std::string line = MonthText(m.yearMonth.wYear, m.yearMonth.byMonth) + " ";
    for (int d : DaysOf(m.nDayFlags)) line += dvr::StrFormat(" %2d", d);
    Print(line + "\n");
  }
}

// --- day -----------------------------------------------------------------------------------------

// Frames per camera in each minute of one local day.
struct DayCounts {
  // One row for each of the 1440 minutes the clock can show, not for each minute passed. On a day
  // of 25 hours both passes of the repeated hour add to the same rows; on one of 23 the skipped
  // hour stays empty.
  std::vector<std::array<int64_t, kCameraCount>> minutes =
      std::vector<std::array<int64_t, kCameraCount>>(24 * 60);
  std::array<int64_t, kCameraCount> perCamera{};
};

// The minute of the day at which the local clock reads the time, as every command shows times.
int MinuteOfDay(int32_t time) {
  const std::string text = FormatTime(time);  // "YYYY-MM-DD HH:MM:SS"
  // In "2024-03-01 14:05:09" the hour starts at character 11 and the minute at 14, which gives 14
  // * 60 + 5 = 845. A change to FormatTime's layout would break this.
  return std::stoi(text.substr(11, 2)) * 60 + std::stoi(text.substr(14, 2));
}

// Adds the frames of the box that lie in [dayStart, dayEnd) to the counts, by the local hour and
// minute of their time.
void CountBoxFrames(dvr::Env* env, const BoxSummary& box, int32_t dayStart, int32_t dayEnd,
                    DayCounts* counts) {
  CFileIO file(env);
  tagBOX_FILE_INDEXHDR header{};
  // The index was readable when the box was summarized; if it no longer opens or its header is
  // damaged now, the box adds nothing.
  if (!OpenIndex(&file, box, &header).empty()) return;
  dvr::BoxIndexFile index(file);
  // Remembers the minute of the last time seen, so a run of frames in one second is turned into
  // text only once. -1 stands for nothing remembered yet.
  int32_t cachedTime = -1;
  int cachedMinute = 0;
  index.ScanRecords([&](int64_t k, const tagBOX_INDEX& record) {
    // Returning false ends the scan at the count Summarize settled on; what lies after it in the
    // file is not counted.
    if (k >= box.records) return false;
    const int32_t t = record.frameID.lTime;
    const int camera = record.frameID.byCamera;
    // Returning true passes over the record and goes on. The camera test also keeps the array
    // index below kCameraCount.
    if (t < dayStart || t >= dayEnd || camera >= kCameraCount) return true;
    if (t != cachedTime) {
      cachedTime = t;
      cachedMinute = MinuteOfDay(t);
    }
    ++counts->minutes[cachedMinute][camera];
    ++counts->perCamera[camera];
    return true;
  });
}

// Summarizes the whole catalogue and then scans only the boxes that can hold frames of the day,
// each added to the same counts.
DayCounts CountDay(Store& store, int32_t dayStart, int32_t dayEnd) {
  DayCounts counts;
  for (const BoxSummary& box : SummarizeCatalogue(store)) {
    if (!box.problem.empty() || box.records == 0) continue;
    // dayEnd is the first second after the day, so a box that starts exactly there is passed over,
    // while one that ends exactly at dayStart is scanned.
    if (box.lastTime < dayStart || box.firstTime >= dayEnd) continue;
    try {
      CountBoxFrames(store.env(), box, dayStart, dayEnd, &counts);
    } catch (const CFileException& e) {
      // Where ls notes an unreadable box and carries on, this stops the command, so a count with a
      // box cut short is not printed as the day's.
      Fail(box.basePath() + ".bix cannot be read: " + e.what());
    }
  }
  return counts;
}

// camera counts from 1, and 0 asks for the sum of all; the caller has checked the upper limit.
int64_t MinuteValue(const std::array<int64_t, kCameraCount>& minute, int camera) {
  if (camera > 0) return minute[camera - 1];
  int64_t sum = 0;
  for (int64_t n : minute) sum += n;
  return sum;
}

char HeatCell(int64_t value, int64_t top) {
  if (value <= 0 || top <= 0) return kHeatLevels[0];
  // Rounding up gives any frame at least level 1 and the busiest minute level 7. With top 3, a
  // value of 1 gives 1 + 6 / 3 = 3, 2 gives 1 + 13 / 3 = 5, and 3 gives 1 + 20 / 3 = 7.
  const int64_t level = 1 + (value * kHeatTop - 1) / top;
  return kHeatLevels[std::min<int64_t>(level, kHeatTop)];
}

// Draws a row for each hour and a column for each minute, shaded against the busiest minute of the
// same camera or sum. On a day without frames top stays 0 and the scale lists only the blank.
std::string HeatMap(const DayCounts& counts, int camera) {
  int64_t top = 0;
  for (const auto& minute : counts.minutes) top = std::max(top, MinuteValue(minute, camera));
  std::string tens, ones;
  for (int m = 0; m < 60; ++m) {
    tens += m % 10 == 0 ? static_cast<char>('0' + m / 10) : ' ';
    ones += static_cast<char>('0' + m % 10);
  }
  // The four spaces match the width of the "00 |" in front of each row, so the digits stand over
  // their minutes.
  std::string map = "    " + tens + "  minute\n    " + ones + "\n";
  for (int hour = 0; hour < 24; ++hour) {
    map += dvr::StrFormat("%02d |", hour);
    for (int m = 0; m < 60; ++m)
      map += HeatCell(MinuteValue(counts.minutes[hour * 60 + m], camera), top);
    map += "|\n";
  }
  map += dvr::StrFormat("scale: '%c' none", kHeatLevels[0]);
  for (int level = 1; level <= kHeatTop; ++level) {
    // The largest value HeatCell gives this level: with top 70, level 1 reaches 10 and level 2
    // reaches 20. The two formulas must be changed together.
    const int64_t upTo = level * top / kHeatTop;  // the most frames a minute that `level` draws
    if (top > 0)
      map += dvr::StrFormat(", '%c' to %lld", kHeatLevels[level], static_cast<long long>(upTo));
  }
  return map + " frames a minute\n";
}

// The first second of the local day after the one that begins at dayStart: a local day lasts 23
// to 25 hours.
int64_t NextLocalDay(int64_t dayStart) {
  const CTime day(static_cast<time_t>(dayStart));
  // Asks the calendar for the next midnight rather than adding 86400 seconds, which would miss it
  // when the clocks change. On the 31st it asks for day 32 and relies on CTime to carry that into
  // the next month.
  return CTime(day.GetYear(), day.GetMonth(), day.GetDay() + 1, 0, 0, 0).GetTime();
}

// Leaves only one camera's frames in the counts.
void KeepOnlyCamera(DayCounts* counts, int camera) {
  // camera counts from 1 and c from 0. Both tables are cut the same way, so the total still
  // matches the minutes.
  auto keep = [camera](std::array<int64_t, kCameraCount>* perCamera) {
    for (int c = 0; c < kCameraCount; ++c)
      if (c != camera - 1) (*perCamera)[c] = 0;
  };
  for (auto& minute : counts->minutes) keep(&minute);
  keep(&counts->perCamera);
}

void RunDay(const ListOptions& options) {
  const int64_t localStart = ParseLocalDay(options.day, "day");
  if (options.cameraGiven && (options.camera < 1 || options.camera > kCameraCount))
    UsageFail("--camera " + std::to_string(options.camera) + ": cameras count from 1 to 32");
  Store store(options.store, StoreUse::kReading);
  // The day's end below is this start plus the day's local length, 82800, 86400 or 90000 seconds
  // where the clocks shift by an hour. The sum is made in 64 bits and capped before it is
  // narrowed.
  const int32_t dayStart = ToStoredTime(localStart, options.day, "day");
  // The last day that can be typed ends where times can no longer be kept.
  const int32_t dayEnd = static_cast<int32_t>(
      std::min<int64_t>(int64_t{dayStart} + NextLocalDay(localStart) - localStart, INT32_MAX));
  DayCounts counts = CountDay(store, dayStart, dayEnd);
  // Must come before the sums below, which then hold the chosen camera alone.
  if (options.cameraGiven) KeepOnlyCamera(&counts, options.camera);
  std::vector<int> cameras;
  int64_t total = 0;
  for (int c = 0; c < kCameraCount; ++c) {
    if (counts.perCamera[c] > 0) cameras.push_back(c + 1);
    total += counts.perCamera[c];
  }

  if (options.json) {
    json minutes = json::array();
    // Minutes without frames are left out, so a quiet day gives a short list. Row 845 appears as
    // "14:05".
    for (int i = 0; i < 24 * 60; ++i) {
      json frames = json::object();
      int64_t sum = 0;
      for (int c = 0; c < kCameraCount; ++c) {
        if (counts.minutes[i][c] == 0) continue;
        // The keys are camera numbers from 1, as text; cameras without frames in this minute have
        // no key.
        frames[std::to_string(c + 1)] = counts.minutes[i][c];
        sum += counts.minutes[i][c];
      }
      if (sum > 0)
        minutes.push_back({{"time", dvr::StrFormat("%02d:%02d", i / 60, i % 60)},
                           {"hour", i / 60},
                           {"minute", i % 60},
                           {"frames", frames},
                           {"total", sum}});
    }
    json perCamera = json::object();
    for (int c : cameras) perCamera[std::to_string(c)] = counts.perCamera[c - 1];
    PrintJson({{"day", options.day},
               {"startTime", UnixTime(dayStart)},
               {"endTime", UnixTime(dayEnd)},
               {"source", "frames of the boxes"},
               {"cameras", cameras},
               {"frames", perCamera},
               {"total", total},
               {"minutes", minutes}});
    return;
  }
  const std::string who =
      options.cameraGiven ? dvr::StrFormat("camera %d", options.camera) : "all cameras summed";
  Print(dvr::StrFormat("%s: frames per minute, %s\n", options.day.c_str(), who.c_str()));
  // options.camera is still 0 when --camera was not typed, which HeatMap takes as the sum.
  Print(HeatMap(counts, options.camera));
  std::string line = dvr::StrFormat("frames: %lld", static_cast<long long>(total));
  for (int c : cameras)
    line += dvr::StrFormat(", camera %d: %lld", c, static_cast<long long>(counts.perCamera[c - 1]));
  Print(line + "\n");
}

}  // namespace

// Adds the three commands; each callback is run by the parser, does the work and then sets
// *exitCode, which a throw leaves untouched. exitCode must stay valid until parsing is done, while
// the options are kept alive by the lambdas that share them.
void AddListCommands(CLI::App& app, int* exitCode) {
  auto options = std::make_shared<ListOptions>();

  CLI::App* ls = app.add_subcommand("ls", "the catalogue: every box per drive");
  AddStoreOptions(ls, &options->store);
  ls->add_flag("--json", options->json, "print the catalogue as JSON");
  ls->callback([options, exitCode] {
    RunLs(*options);
    *exitCode = kExitOk;
  });

  CLI::App* calendar = app.add_subcommand("calendar", "the months and days that hold recordings");
  AddStoreOptions(calendar, &options->store);
  calendar->add_option("--month", options->month, "draw this month (YYYY-MM) as a calendar");
  calendar->add_flag("--json", options->json, "print the months and days as JSON");
  calendar->callback([options, exitCode] {
    RunCalendar(*options);
    *exitCode = kExitOk;
  });

  CLI::App* day = app.add_subcommand("day", "frames per minute and camera of one day");
  AddStoreOptions(day, &options->store);
  day->add_option("day", options->day, "the day, YYYY-MM-DD")->required();
  CLI::Option* camera =
      day->add_option("--camera", options->camera, "draw one camera (from 1) instead of the sum");
  day->add_flag("--json", options->json, "print the counts as JSON");
  day->callback([options, exitCode, camera] {
    // Asked here and not while the options are set up, because only a finished parse knows whether
    // --camera was typed.
    options->cameraGiven = camera->count() > 0;
    RunDay(*options);
    *exitCode = kExitOk;
  });
}

}  // namespace tool
