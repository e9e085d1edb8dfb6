// The file error that the platform's file class throws. It passes through the library's own
// code and reaches the caller.
#pragma once

#include <exception>
#include <string>

class CFileException : public std::exception {
 public:
  // `operation` names what failed ("read", "write", "seek", ...); `osError` is the errno value.
  CFileException(std::string operation, int osError, std::string fileName);
  CFileException() : m_lOsError(0) {}

  const char* what() const noexcept override { return m_strMessage.c_str(); }

  // The text shown to a user: the operation, the file and the system's error text.
  const std::string& GetErrorMessage() const { return m_strMessage; }

  int m_lOsError;
  std::string m_strFileName;
  std::string m_strOperation;

 private:
  std::string m_strMessage;
};
