// The tools library's plain file object: the platform file class, used only through its own
// operations.
#pragma once

#include "platform/File.h"

class CFileIO : public CFile {
 public:
  explicit CFileIO(dvr::Env* env = nullptr) : CFile(env) {}
};
