/*
 * Composes the message at construction so that what() only has to return it.
 */
#include "platform/FileException.h"

#include <cstring>

CFileException::CFileException(std::string operation, int osError, std::string fileName)
    : m_lOsError(osError),
      m_strFileName(std::move(fileName)),
      m_strOperation(std::move(operation)) {
  char buffer[256];
  // This GNU form may return a static string and leave buffer unused.
  const char* text = ::strerror_r(osError, buffer, sizeof(buffer));
  m_strMessage = "A " + m_strOperation + " error occurred on " + m_strFileName + ": " + text;
}
