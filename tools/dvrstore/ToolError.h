// How a command fails: one clear line for the operator and the exit code that goes with it.
#pragma once

#include <stdexcept>
#include <string>

#include "app/AppError.h"

namespace tool {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the work failed: a file, a value or the library refused
constexpr int kExitUsage = 2;    // the command line is wrong

// Thrown by a command; main prints what() on one line and exits with exitCode().
class ToolError : public std::runtime_error {
 public:
  ToolError(int exitCode, const std::string& message)
      : std::runtime_error(message), exitCode_(exitCode) {}
  int exitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

// A wrong command line: an unknown camera, a flag that needs another (exit 2).
[[noreturn]] inline void UsageFail(const std::string& message) {
  throw ToolError(kExitUsage, message);
}

// The exit code of an engine's failure: 2 for a value from the command line that cannot be used,
// 1 for work that failed.
inline int ExitCodeFor(const AppError& error) {
  return error.cause() == AppError::Cause::kBadValue ? kExitUsage : kExitFailure;
}

// The line an engine's failure is told in: its message, after the flag of the input it is about
// ("-o clip.xyz: ...", "--boxes: ..."), and the flag that mends it ("...; --force replaces it").
std::string ToolMessage(const AppError& error);

}  // namespace tool
