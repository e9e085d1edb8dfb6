/*
 * Holds records by value in a vector beside a separate capacity number, which the methods keep at
 * or above the count and at or below kMaxCapacity. Adding one record stops at the capacity, while
 * adding a whole list lifts it as needed. Index checks are concentrated in Get, which Set, Delete
 * and the first and last item calls rely on.
 */
#include "outside/ZRVList.h"

#include <algorithm>

CZRVList::CZRVList() : m_nSize(0) {}

CZRVList::~CZRVList() = default;

bool CZRVList::Create(int32_t n) {
  if (n < 0 || n > kMaxCapacity) return false;
  m_records.clear();
  // clear alone keeps the allocation; this asks for the memory back as well.
  m_records.shrink_to_fit();
  m_nSize = n;
  return true;
}

bool CZRVList::AddSize(int32_t n) {
  // Subtracting from the limit avoids the overflow that m_nSize + n could cause. At capacity
  // 4194300, an n of 4 passes and 5 is refused.
  if (n < 0 || n > kMaxCapacity - m_nSize) return false;
  m_nSize += n;
  return true;
}

bool CZRVList::IsFull() const { return GetCount() >= m_nSize; }

bool CZRVList::Add(const tagBOX_INFORMATION* record) {
  if (record == nullptr || IsFull()) return false;
  m_records.push_back(*record);
  return true;
}

bool CZRVList::Add(const CZRVList* list) {
  if (list == nullptr) return false;
  const int32_t added = list->GetCount();
  if (added > kMaxCapacity - GetCount()) return false;
  const int32_t needed = GetCount() + added;
  if (list == this) {
    // Copy first: the insertion would move the storage it copies from.
    std::vector<tagBOX_INFORMATION> copies(m_records);
    m_records.insert(m_records.end(), copies.begin(), copies.end());
  } else {
    m_records.insert(m_records.end(), list->m_records.begin(), list->m_records.end());
  }
  // Grows only to the exact need: capacity 10 with 8 records plus 5 more becomes 13, and the list
  // is then full. A larger capacity is kept.
  if (m_nSize < needed) m_nSize = needed;
  return true;
}

bool CZRVList::Append(CZRVList* list) {
  if (list == this) return Add(list);
  if (list == nullptr) return false;
  if (!m_records.empty()) {
    if (!Add(list)) return false;
  } else {
    // Read before the swap, because afterwards the source holds this list's empty storage. No
    // limit check is needed, since the source's own count already obeys kMaxCapacity.
    const int32_t needed = list->GetCount();
    m_records.swap(list->m_records);
    if (m_nSize < needed) m_nSize = needed;
  }
  // Needed after the copying path; after a swap the source is already empty.
  list->m_records.clear();
  return true;
}

void CZRVList::Reserve(int32_t n) {
  if (n > 0 && n <= kMaxCapacity) m_records.reserve(static_cast<size_t>(n));
}

tagBOX_INFORMATION* CZRVList::Get(int32_t i) {
  if (i < 0 || i >= GetCount()) return nullptr;
  return &m_records[static_cast<size_t>(i)];
}

const tagBOX_INFORMATION* CZRVList::Get(int32_t i) const {
  if (i < 0 || i >= GetCount()) return nullptr;
  return &m_records[static_cast<size_t>(i)];
}

bool CZRVList::Set(int32_t i, const tagBOX_INFORMATION* record) {
  tagBOX_INFORMATION* target = Get(i);
  if (target == nullptr || record == nullptr) return false;
  *target = *record;
  return true;
}

bool CZRVList::Delete(int32_t i) {
  if (Get(i) == nullptr) return false;
  m_records.erase(m_records.begin() + i);
  return true;
}

void CZRVList::SortList() {
  auto byId = [](const tagBOX_INFORMATION& a, const tagBOX_INFORMATION& b) {
    return a.lBoxID < b.lBoxID;
  };
  // A list in order already (a saved list as it is loaded) is left as it is.
  if (std::is_sorted(m_records.begin(), m_records.end(), byId)) return;
  std::stable_sort(m_records.begin(), m_records.end(), byId);
}

tagBOX_INFORMATION* CZRVList::GetFirstItem() { return Get(0); }

// On an empty list this asks for index -1, which Get answers with null.
tagBOX_INFORMATION* CZRVList::GetLastItem() { return Get(GetCount() - 1); }

int32_t CZRVList::GetUsedCnt() const {
  return static_cast<int32_t>(
      std::count_if(m_records.begin(), m_records.end(),
                    [](const tagBOX_INFORMATION& record) { return record.szName[0] != '\0'; }));
}

int32_t CZRVList::GetSize() const { return m_nSize; }

int32_t CZRVList::GetCount() const { return static_cast<int32_t>(m_records.size()); }
