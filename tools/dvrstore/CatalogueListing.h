// What ls, calendar and day share: the catalogue's boxes as summaries read from their index
// headers, and the printing of text and JSON to standard output.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/Store.h"
#include "format/BoxFormat.h"
#include "outside/FileIO.h"

namespace tool {

// What the listing reads of one catalogued box.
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
// (box id) order.
std::vector<BoxSummary> SummarizeCatalogue(Store& store);

// Opens the box's index file and reads its header: the problem, or empty text.
std::string OpenIndex(CFileIO* file, const BoxSummary& box, tagBOX_FILE_INDEXHDR* header);

void Print(const std::string& text);
void PrintJson(const nlohmann::json& value);

}  // namespace tool
