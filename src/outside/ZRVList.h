// CZRVList: a list of catalogue records (tagBOX_INFORMATION) with a capacity.
//
// The capacity is the number of records the list takes before it is full; Add of one record
// refuses once the list is full, and the caller grows the capacity with AddSize. The capacity
// is a limit, not an allocation: storage grows with the records actually held, so a large
// capacity taken from a file costs nothing until records arrive. Neither capacity nor count ever
// exceeds kMaxCapacity.
//
// The list owns copies of its records. A pointer from Get, GetFirstItem or GetLastItem stays
// valid until the next change of the list (Create, Add, Set, Delete, SortList) or its
// destruction. One list is used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "format/BoxInformation.h"

class CZRVList {
 public:
  // The largest capacity a list accepts.
  static constexpr int32_t kMaxCapacity = 1 << 22;

  // An empty list with capacity 0 (full).
  CZRVList();
  CZRVList(const CZRVList&) = delete;
  CZRVList& operator=(const CZRVList&) = delete;
  virtual ~CZRVList();

  // Empties the list and sets its capacity to n. False, with the list unchanged, when n is
  // negative or above kMaxCapacity.
  bool Create(int32_t n);
  // Raises the capacity by n, keeping the records. False, with the list unchanged, when n is
  // negative or the capacity would exceed kMaxCapacity.
  bool AddSize(int32_t n);
  // True when the count has reached the capacity.
  bool IsFull() const;

  // Appends a copy of record. False for a null record or a full list.
  bool Add(const tagBOX_INFORMATION* record);
  // Appends copies of all records of list, in its order, raising the capacity as far as needed.
  // False, with this list unchanged, for a null list or when the count would exceed
  // kMaxCapacity. A list may be appended to itself.
  bool Add(const CZRVList* list);
  // Appends the records of list as Add(list) does, leaving list empty (its capacity unchanged);
  // into an empty list the records move without a copy. False, with both lists unchanged, for a
  // null list or when the count would exceed kMaxCapacity. Appending a list to itself is
  // Add(list).
  bool Append(CZRVList* list);
  // Makes room for n records in all without changing the count or the capacity, so that adding
  // that many moves no record. Callers pass what they are about to add, never a count a file
  // merely claims.
  void Reserve(int32_t n);

  // Record i, counted from 0; null when i is negative or not below the count.
  tagBOX_INFORMATION* Get(int32_t i);
  const tagBOX_INFORMATION* Get(int32_t i) const;
  // Replaces record i with a copy of record. False for a null record or i out of range.
  bool Set(int32_t i, const tagBOX_INFORMATION* record);
  // Removes record i; the later records move down by one and keep their order. False for i out
  // of range.
  bool Delete(int32_t i);
  // Sorts ascending by lBoxID; records with equal ids keep their order.
  void SortList();

  // The first and the last record; null when the list is empty.
  tagBOX_INFORMATION* GetFirstItem();
  tagBOX_INFORMATION* GetLastItem();

  // Records in use: those that name a box's files (szName not empty).
  int32_t GetUsedCnt() const;
  // The capacity.
  int32_t GetSize() const;
  // The number of records.
  int32_t GetCount() const;

 protected:
  int32_t m_nSize;                            // capacity
  std::vector<tagBOX_INFORMATION> m_records;  // the records, in list order
};
