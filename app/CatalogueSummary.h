// The catalogue of a store as a viewer sees it: each box summarized from its index header (its
// records, span and cameras, the space its files take), and the totals over all of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/Store.h"
#include "format/BoxFormat.h"
#include "outside/FileIO.h"

namespace tool {

// What is read of one catalogued box.
struct BoxSummary {
  tagBOX_INFORMATION info{};
  std::string problem;  // empty when the index header was read
  tagBOX_FILE_INDEXHDR header{};
  int64_t records = 0;  // records written, bounded by the file's room
  int32_t firstTime = 0;
  int32_t lastTime = 0;
  uint64_t dataWritten = 0;  // the end of the last record's payload
  uint64_t indexBytes = 0;   // the files' lengths
  uint64_t dataBytes = 0;
  uint64_t usedBytes = 0;  // the space both files take on their drive

  char drive() const { return info.szPath[0]; }
  std::string basePath() const { return std::string(info.szPath) + "\\" + info.szName; }
};

// The store's catalogue gathered for viewing, one summary per box: by drive, then in catalogue
// (box id) order. Fails as the gathering does (Store::GatherForViewing).
std::vector<BoxSummary> SummarizeCatalogue(Store& store);

// Opens the box's index file and reads its header: the problem, or empty text.
std::string OpenIndex(CFileIO* file, const BoxSummary& box, tagBOX_FILE_INDEXHDR* header);

// The 1-based numbers of the cameras in a 32-bit camera mask, ascending.
std::vector<int> CamerasOf(uint32_t mask);

// What the boxes of a catalogue hold together.
struct CatalogueTotal {
  int64_t records = 0;
  uint64_t bytes = 0;      // the files' lengths
  uint64_t usedBytes = 0;  // the space they take on their drives
  // The span of the readable boxes' records (GMT seconds); both 0 when none holds one.
  int32_t firstTime = 0;
  int32_t lastTime = 0;
  bool HasSpan() const { return lastTime != 0; }
};

CatalogueTotal TotalOf(const std::vector<BoxSummary>& boxes);

}  // namespace tool
