// How an engine fails: one clear line that says what failed, on which file or value, and whether
// the work failed or a value the caller gave cannot be used. The caller decides what to tell its
// user (the tool maps the two to its exit codes).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tool {

class AppError : public std::runtime_error {
 public:
  enum class Cause {
    kWork,      // the work failed: a file, a device, a stream or the library refused
    kBadValue,  // a value the caller gave cannot be used: a time that does not parse, a size
                // out of range, a file name whose extension names no container
  };
  AppError(Cause cause, const std::string& message) : std::runtime_error(message), cause_(cause) {}
  Cause cause() const { return cause_; }

 private:
  Cause cause_;
};

// A failure of the work, told by `message` (which names the file or value at fault).
[[noreturn]] inline void Fail(const std::string& message) {
  throw AppError(AppError::Cause::kWork, message);
}

// A value the caller gave that cannot be used, told by `message`, which names it.
[[noreturn]] inline void FailValue(const std::string& message) {
  throw AppError(AppError::Cause::kBadValue, message);
}

// Fails with "<what>: <call> answered <code> (<meaning>)" unless `result` is rc::kOk (0).
void ExpectOk(int32_t result, const std::string& what);

}  // namespace tool
