// The site's side of the exchange in the same process: every request goes straight to a site
// remote search over the recorder's catalogue and event index rings.
#pragma once

#include <cstdint>
#include <memory>

#include "app/SiteTransport.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "platform/Env.h"
#include "playback/RCSiteRemoteSearch.h"

namespace tool {

class InProcessTransport : public SiteTransport {
 public:
  // Answers from the gathered `catalogue` and `indexes`, reading the boxes through `env` (none
  // owned; they must outlive this).
  InProcessTransport(dvr::Env* env, CConstitutionData* catalogue, CTotalIndexManager* indexes);

  // Walks the catalogue in box id order. A box's count is the one the site's remote search
  // settles on (the records present now); its time span that of its first and last records.
  // Boxes without records, and boxes that cannot be read, are left out.
  int32_t ListBoxes(int32_t fromTime, int32_t toTime, int32_t afterBoxId, SiteBox* boxes,
                    int32_t* count) override;
  int32_t GetBoxHeader(int32_t boxId, tagBOX_FILE_INDEXHDR* header) override;
  int32_t GetIndexBlock(int32_t boxId, int32_t subBlock, tagBOX_INDEX* records,
                        int32_t* count) override;
  int32_t GetFrame(int32_t boxId, uint32_t itemNumber, std::unique_ptr<CZFrame>* frame) override;
  int32_t GetIFrame(int32_t boxId, uint32_t itemNumber, std::unique_ptr<CZFrame>* frame) override;

 private:
  // The listing entry of the catalogued box `record`; false when it holds no records or cannot
  // be read.
  bool Describe(const tagBOX_INFORMATION& record, SiteBox* box);
  // The times of the first and last of `count` records of box `boxId`, read through the site's
  // remote search.
  bool TimeSpanOfRecords(int32_t boxId, int32_t count, int32_t* first, int32_t* last);

  dvr::Env* env_;
  CConstitutionData* catalogue_;
  CRCSiteRemoteSearch site_;
};

}  // namespace tool
