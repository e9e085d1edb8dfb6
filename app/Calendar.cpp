#include "app/Calendar.h"

#include "app/AppError.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/SaveDateManager.h"
#include "eventindex/TotalIndexManager.h"

namespace tool {

namespace {

// Every month of the saved-date summary, those without a recording among them.
std::vector<RecordedMonth> SummaryMonths(Store& store) {
  CConstitutionData catalogue(store.env());
  CTotalIndexManager indexes(store.env());
  store.GatherForViewing(&catalogue, &indexes);
  CSaveDateManager saveDates;
  saveDates.Create(&indexes);
  ExpectOk(saveDates.LoadSaveDate(), "reading the saved dates");
  std::vector<RecordedMonth> months;
  const tagSAVE_YEARMONTH_DATE* table = saveDates.GetMonthData();
  for (int i = 0; table && i < saveDates.GetMonthCount(); ++i)
    months.push_back({table[i].yearMonth.wYear, table[i].yearMonth.byMonth, table[i].nDayFlags});
  return months;
}

}  // namespace

std::vector<int> RecordedMonth::Days() const {
  std::vector<int> days;
  for (int d = 1; d <= 31; ++d)
    if (dayFlags & (1 << (d - 1))) days.push_back(d);
  return days;
}

std::vector<RecordedMonth> RecordedMonths(Store& store) {
  std::vector<RecordedMonth> recorded;
  for (const RecordedMonth& month : SummaryMonths(store))
    if (month.dayFlags != 0) recorded.push_back(month);
  return recorded;
}

RecordedMonth RecordedDaysOf(Store& store, int year, int month) {
  for (const RecordedMonth& m : SummaryMonths(store))
    if (m.year == year && m.month == month) return m;
  return {year, month, 0};
}

}  // namespace tool
