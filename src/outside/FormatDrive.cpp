#include "outside/FormatDrive.h"

#include "platform/Env.h"

namespace {

bool IsDriveText(const std::string& drive) {
  if (drive.size() != 2 || drive[1] != ':') return false;
  char letter = drive[0];
  return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

}  // namespace

int CFormatDrive::FormatDrive(std::string drive, int flag) {
  return FormatDrive(dvr::Env::Default(), std::move(drive), flag);
}

int CFormatDrive::FormatDrive(dvr::Env* env, std::string drive, int /*flag*/) {
  if (!IsDriveText(drive)) return 0;
  // The root folder of the drive; an unmapped drive does not resolve and is not emptied.
  return env->EmptyFolder(drive + "\\") ? 1 : 0;
}
