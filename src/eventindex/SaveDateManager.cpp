/*
 * Asks the total index for the first and last month with Time entries, allocates a table of that
 * span and fills one record per month through a second query to the same index. LoadSaveDate
 * empties the old table before anything else, so an early return leaves no stale months behind.
 * Create has to supply the index set before the first load.
 */
#include "eventindex/SaveDateManager.h"

#include "format/ResultCodes.h"
#include "format/TimeIndex.h"
#include "platform/Time.h"
#include "util/ZUtil.h"

namespace {

bool IsMonthOfPositiveYear(const tagSAVE_YEARMONTH& month) {
  return month.wYear > 0 && month.byMonth >= 1 && month.byMonth <= 12;
}

// Months counted from year 0, month 0.
int MonthNumber(const tagSAVE_YEARMONTH& month) { return month.byMonth + month.wYear * 12; }

}  // namespace

// The table pointer must be null before _InitMember runs, because that deletes whatever it points
// to.
CSaveDateManager::CSaveDateManager() : m_pMonthData(nullptr), m_pTotalIndex(nullptr) {
  _InitMember();
}

CSaveDateManager::~CSaveDateManager() { _InitMember(); }

int32_t CSaveDateManager::Create(CTotalIndexManager* totalIndex) {
  m_pTotalIndex = totalIndex;
  return rc::kOk;
}

int32_t CSaveDateManager::LoadSaveDate() {
  _InitMember();
  if (m_pTotalIndex == nullptr) return rc::kMissingRecord;
  // When the query fails, the count stays at the 0 that _InitMember set, and the table stays
  // empty.
  if (m_pTotalIndex->GetMonthData(kIndexKindTime, &m_firstMonth, &m_lastMonth) == rc::kOk)
    m_nMonthCount = _CalculMonthCount();
  if (m_nMonthCount <= 0) {
    m_nMonthCount = 0;
    return rc::kOk;
  }

  m_pMonthData = new tagSAVE_YEARMONTH_DATE[m_nMonthCount]();
  tagSAVE_YEARMONTH month = m_firstMonth;
  for (int i = 0; i < m_nMonthCount; ++i) {
    FillMonth(month, &m_pMonthData[i]);
    if (!_GetNextYearMonth(&m_lastMonth, &month)) break;
  }
  return rc::kOk;
}

int32_t CSaveDateManager::ClearSaveDateInfo() {
  _InitMember();
  return rc::kOk;
}

void CSaveDateManager::_InitMember() {
  delete[] m_pMonthData;
  m_pMonthData = nullptr;
  m_nMonthCount = 0;
  m_firstMonth = tagSAVE_YEARMONTH{};
  m_lastMonth = tagSAVE_YEARMONTH{};
}

int CSaveDateManager::_CalculMonthCount() {
  if (!IsMonthOfPositiveYear(m_firstMonth) || !IsMonthOfPositiveYear(m_lastMonth)) return 0;
  // November 2023 to February 2024 gives 24290 - 24287 + 1 = 4, as both end months count.
  const int count = MonthNumber(m_lastMonth) - MonthNumber(m_firstMonth) + 1;
  if (count <= 0 || count > kMaxMonthCount) return 0;
  return count;
}

int CSaveDateManager::_GetNextYearMonth(const tagSAVE_YEARMONTH* limit, tagSAVE_YEARMONTH* month) {
  if (limit == nullptr || month == nullptr) return 0;
  if (limit->wYear < month->wYear) return 0;
  if (limit->wYear == month->wYear && limit->byMonth <= month->byMonth) return 0;
  if (month->byMonth >= 12) {
    month->wYear = static_cast<int16_t>(month->wYear + 1);
    month->byMonth = 1;
  } else {
    ++month->byMonth;
  }
  return 1;
}

void CSaveDateManager::FillMonth(const tagSAVE_YEARMONTH& month, tagSAVE_YEARMONTH_DATE* record) {
  record->yearMonth = month;
  const CTime firstDay(month.wYear, month.byMonth, 1, 0, 0, 0, -1);
  // SearchMonthInDate derives the month from a GMT time, so local midnight of day 1 is converted
  // with that index's own Env and reads back as the same month.
  m_pTotalIndex->SearchMonthInDate(CZUtil::GetLocalTimeToGMTTime(m_pTotalIndex->env(), &firstDay),
                                   kIndexKindTime, &record->nDayFlags);
}
