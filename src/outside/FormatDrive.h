// CFormatDrive: the base library's drive formatter.
#pragma once

#include <string>

namespace dvr {
class Env;
}

class CFormatDrive {
 public:
  CFormatDrive() = delete;

  // Formats a drive given as a letter (either case) and a colon ("D:"). On this host a drive is
  // a mapped folder: formatting removes everything inside the drive's host folder and keeps the
  // folder itself. flag (quick or full format on the original platform) changes nothing here.
  // Returns 1 on success; 0 for any other drive text, a drive that is not there, or a folder
  // that could not be emptied completely.
  static int FormatDrive(std::string drive, int flag);
  // The same on the drives of `env`.
  static int FormatDrive(dvr::Env* env, std::string drive, int flag);
};
