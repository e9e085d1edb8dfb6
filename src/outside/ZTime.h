// CZTime: the tools library's time value, a GMT time in seconds (m_lTime) and a part of a second
// in milliseconds (m_lMilli). Values order by m_lTime, then by m_lMilli.
#pragma once

#include <cstdint>

class CZTime {
 public:
  CZTime() = default;
  explicit CZTime(int32_t time, int32_t milli = 0) : m_lTime(time), m_lMilli(milli) {}
  CZTime(const CZTime& other) = default;

  // Copies the two members and nothing else.
  CZTime& operator=(const CZTime& other);

  int32_t GetTime() const { return m_lTime; }
  int32_t GetMilli() const { return m_lMilli; }

  // Negative, zero or positive as this value orders before, with or after `other`.
  int32_t Compare(const CZTime& other) const;

  // Each gives 1 or 0 from the sign of Compare.
  int operator==(const CZTime& other) const;
  int operator!=(const CZTime& other) const;
  int operator<(const CZTime& other) const;
  int operator<=(const CZTime& other) const;
  int operator>(const CZTime& other) const;
  int operator>=(const CZTime& other) const;

 private:
  int32_t m_lTime = 0;   // GMT seconds
  int32_t m_lMilli = 0;  // milliseconds within the second
};
