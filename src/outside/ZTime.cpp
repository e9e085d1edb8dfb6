/*
 * Orders time values through one function, Compare, from which all six operators take their
 * answer, so they cannot contradict each other.
 */
#include "outside/ZTime.h"

CZTime& CZTime::operator=(const CZTime& other) {
  m_lTime = other.m_lTime;
  m_lMilli = other.m_lMilli;
  return *this;
}

int32_t CZTime::Compare(const CZTime& other) const {
  // Milliseconds count only when the seconds are equal, and are not carried over: 10 s with 1500
  // ms still orders before 11 s with 0 ms.
  if (m_lTime != other.m_lTime) return m_lTime < other.m_lTime ? -1 : 1;
  if (m_lMilli != other.m_lMilli) return m_lMilli < other.m_lMilli ? -1 : 1;
  return 0;
}

int CZTime::operator==(const CZTime& other) const { return Compare(other) == 0 ? 1 : 0; }
int CZTime::operator!=(const CZTime& other) const { return Compare(other) != 0 ? 1 : 0; }
int CZTime::operator<(const CZTime& other) const { return Compare(other) < 0 ? 1 : 0; }
int CZTime::operator<=(const CZTime& other) const { return Compare(other) <= 0 ? 1 : 0; }
int CZTime::operator>(const CZTime& other) const { return Compare(other) > 0 ? 1 : 0; }
int CZTime::operator>=(const CZTime& other) const { return Compare(other) >= 0 ? 1 : 0; }
