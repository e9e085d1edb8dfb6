// The calendar of the whole system: for each month from the first to the last one that holds
// Time entries on any drive, the local days of that month that hold at least one Time entry.
//
// The table is rebuilt from the current index files by LoadSaveDate; nothing is stored on disk.
// The object has no lock: one thread uses it at a time.
#pragma once

#include <cstdint>

#include "eventindex/TotalIndexManager.h"
#include "format/SaveYearMonth.h"

class CSaveDateManager {
 public:
  // The most months a table holds: more than the span of the 32-bit GMT times of the index.
  static constexpr int kMaxMonthCount = 12 * 140;

  // An empty table with no index set.
  CSaveDateManager();
  // Releases the table.
  virtual ~CSaveDateManager();
  CSaveDateManager(const CSaveDateManager&) = delete;
  CSaveDateManager& operator=(const CSaveDateManager&) = delete;

  // Remembers the index set to ask; it is not owned and must outlive every later LoadSaveDate.
  // Always 0.
  int32_t Create(CTotalIndexManager* totalIndex);

  // Empties the table, then builds one record per month from the first to the last month with
  // Time entries on any drive, oldest first, each with the flags of its local days that hold
  // Time entries. 1005 without an index set; otherwise 0, with an empty table when no drive
  // holds a Time entry.
  int32_t LoadSaveDate();

  // Empties the table. Always 0.
  int32_t ClearSaveDateInfo();

  // The number of records in the table.
  int GetMonthCount() const { return m_nMonthCount; }

  // The table, GetMonthCount() records, or null when it is empty. The pointer stays valid until
  // the next LoadSaveDate, ClearSaveDateInfo or the destruction of the object.
  tagSAVE_YEARMONTH_DATE* GetMonthData() const { return m_pMonthData; }

 protected:
  // Releases the table, sets the count to 0 and both months to unset; keeps the index set.
  void _InitMember();

  // The number of months from m_firstMonth to m_lastMonth, both counted. 0 when either is
  // unset, is not a month of a positive year, lies after the other, or the span is longer than
  // kMaxMonthCount.
  int _CalculMonthCount();

  // Advances *month by one calendar month when it lies before *limit: 1. Leaves it and answers 0
  // when it is at or after *limit, or either pointer is null.
  int _GetNextYearMonth(const tagSAVE_YEARMONTH* limit, tagSAVE_YEARMONTH* month);

  int m_nMonthCount;
  tagSAVE_YEARMONTH m_firstMonth;
  tagSAVE_YEARMONTH m_lastMonth;
  tagSAVE_YEARMONTH_DATE* m_pMonthData;
  CTotalIndexManager* m_pTotalIndex;

 private:
  // Fills record with month and the flags of its days.
  void FillMonth(const tagSAVE_YEARMONTH& month, tagSAVE_YEARMONTH_DATE* record);
};
