// ls: every box of the catalogue per drive, with the span, records and space of each.

#include <CLI/CLI.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "CommandOptions.h"
#include "Commands.h"
#include "Notice.h"
#include "Printing.h"
#include "ToolError.h"
#include "app/BoxLayout.h"
#include "app/CatalogueSummary.h"
#include "app/SpaceHeld.h"
#include "app/Store.h"
#include "app/TimeText.h"
#include "app/ViewJson.h"
#include "format/BoxFormat.h"
#include "platform/Text.h"
#include "util/ZUtil.h"

namespace tool {

namespace {

using nlohmann::json;

struct LsOptions {
  StoreOptions store;
  bool json = false;
};

// An empty list gives "-", so the last column of a table row is not blank; {1, 3, 4} gives "1,3,4"
// without spaces.
std::string JoinNumbers(const std::vector<int>& numbers) {
  std::string text;
  for (int n : numbers) text += (text.empty() ? "" : ",") + std::to_string(n);
  return text.empty() ? "-" : text;
}

// Builds one sentence whose parenthesis is opened by the first format and closed only at the
// return, so an addition has to go in between. The layout shown pairs the boxes the drives hold
// with the planned box size, not with the planned number of boxes.
std::string SpaceLine(const SpaceHeld& space, int32_t first, int32_t last) {
  std::string line =
      dvr::StrFormat("space: %s hold about %s at the current rate (%.1f boxes filled in %s",
                     LayoutText(BoxLayout{space.boxes, space.layout.boxDataSize}).c_str(),
                     DurationText(space.holdsSeconds).c_str(), space.filled,
                     DurationText(int64_t{last} - first).c_str());
  // With 80 boxes held of 100 planned, the line gains "; the drives hold 80 of the 100 boxes
  // planned".
  if (space.boxes < space.layout.boxes)
    line += dvr::StrFormat("; the drives hold %u of the %u boxes planned", space.boxes,
                           space.layout.boxes);
  return line + ")\n";
}

// The recorder's standard offset, or null when the store keeps no clock description.
json RecorderOffsetJson(const Store& store) {
  const std::optional<int32_t> offset = store.RecorderOffset();
  return offset ? json(*offset) : json(nullptr);
}

// Sizes are given for each box, but a box with a problem returns early with the problem text in
// place of records and cameras, so readers of the JSON must treat those keys as optional.
json BoxJson(dvr::Env* env, const BoxSummary& box) {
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
  // An empty box has no first or last time, so the span keys are left out.
  if (box.records > 0) {
    entry.update(SpanJson(env, box.firstTime, box.lastTime));
  }
  return entry;
}

// The table row for the same summary. A problem text takes the place of the span, records and
// cameras, and is followed by the size on disk.
std::string BoxLine(dvr::Env* env, const BoxSummary& box) {
  std::string line = dvr::StrFormat("  %10d  %-8s", box.info.lBoxID, box.info.szName);
  const std::string size = BytesText(box.usedBytes);
  if (!box.problem.empty()) return line + "  " + box.problem + "  " + size + "\n";
  // Fixed text stands in for the two times of an empty box, whose time fields are not formatted.
  const std::string span =
      box.records > 0 ? FormatTime(env, box.firstTime) + "  " + FormatTime(env, box.lastTime)
                      : std::string("(empty)") + std::string(34, ' ');
  return line + dvr::StrFormat("  %s  %8lld  %10s  %s\n", span.c_str(),
                               static_cast<long long>(box.records), size.c_str(),
                               JoinNumbers(CamerasOf(box.header.dwCameraMask)).c_str());
}

// The catalogue is summarised once and both output forms draw on the same totals, so the JSON and
// the table agree. The JSON branch returns before any table text is printed, which leaves standard
// output a single JSON document.
int RunLs(const LsOptions& options) {
  Store store(options.store, StoreUse::kReading, PrintNotice);
  const std::vector<BoxSummary> boxes = SummarizeCatalogue(store);
  const CatalogueTotal sum = TotalOf(boxes);
  const int64_t records = sum.records;
  const uint64_t bytes = sum.bytes;
  const uint64_t used = sum.usedBytes;
  const int32_t first = sum.firstTime, last = sum.lastTime;
  GUID site = store.Site();
  const std::string siteText = CZUtil::SUIDToString(&site);
  const SpaceHeld space = MeasureSpaceHeld(store, boxes, first, last);

  if (options.json) {
    json drives = json::array();
    for (const BoxSummary& box : boxes) {
      const std::string letter = std::string(1, box.drive()) + ":";
      // Compares with the last group only, so the boxes of a drive must be adjacent: C, C, D gives
      // two groups, while C, D, C would give three. The folder is taken from the first box of the
      // group.
      if (drives.empty() || drives.back()["drive"] != letter)
        drives.push_back(
            {{"drive", letter}, {"folder", box.info.szPath}, {"boxes", json::array()}});
      drives.back()["boxes"].push_back(BoxJson(store.env(), box));
    }
    json total = {
        {"boxes", boxes.size()}, {"records", records}, {"bytes", bytes}, {"usedBytes", used}};
    // A last time of 0 means that no box gave a span; the text output tests the same value.
    if (last != 0) total.update(SpanJson(store.env(), first, last));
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
    return kExitOk;
  }
  Print("site " + siteText + "\n");
  // Zero matches no drive letter, so the first box prints a drive heading. Without boxes there is
  // no heading, just the total.
  char drive = 0;
  for (const BoxSummary& box : boxes) {
    if (box.drive() != drive) {
      drive = box.drive();
      std::string host;
      // A failed lookup affects just this heading; the boxes of the drive are still listed.
      if (!store.env()->ResolveHostPath(box.info.szPath, &host)) host = "not mapped";
      Print(dvr::StrFormat("drive %c: %s (%s)\n", drive, box.info.szPath, host.c_str()));
      Print(dvr::StrFormat("  %10s  %-8s  %-19s  %-19s  %8s  %10s  %s\n", "box", "file", "from",
                           "to", "records", "on disk", "cameras"));
    }
    Print(BoxLine(store.env(), box));
  }
  Print(dvr::StrFormat("total: %zu boxes, %lld records, %s on disk", boxes.size(),
                       static_cast<long long>(records), BytesText(used).c_str()));
  // Continues the total line, which is why its format has no newline and one is printed afterwards
  // in either case.
  if (last != 0)
    Print(", " + FormatTime(store.env(), first) + " to " + FormatTime(store.env(), last));
  Print("\n");
  if (space.known) Print(SpaceLine(space, first, last));
  return kExitOk;
}

}  // namespace

// CLI11 writes into the option fields when it parses, after this function has returned. The
// options are therefore on the heap, and the command's lambda shares ownership to keep them alive
// until it runs.
Command AddLsCommand(CLI::App& app) {
  auto options = std::make_shared<LsOptions>();
  CLI::App* ls = app.add_subcommand("ls", "the catalogue: every box per drive");
  AddStoreOptions(ls, &options->store);
  ls->add_flag("--json", options->json, "print the catalogue as JSON");
  return {ls, [options] { return RunLs(*options); }};
}

}  // namespace tool
