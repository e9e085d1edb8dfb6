// How a command fails: one clear line for the operator and the exit code that goes with it.
#pragma once

#include <stdexcept>
#include <string>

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

// A failure of the work (exit 1).
[[noreturn]] inline void Fail(const std::string& message) {
  throw ToolError(kExitFailure, message);
}

// A wrong command line: an unknown camera, a time that does not parse (exit 2).
[[noreturn]] inline void UsageFail(const std::string& message) {
  throw ToolError(kExitUsage, message);
}

// Fails with "<what>: <call> answered <code> (<meaning>)" unless `result` is rc::kOk (0).
void ExpectOk(int32_t result, const std::string& what);

// The meaning of a library result code in a few words ("the box is reused" for 2707).
std::string ResultText(int32_t result);

}  // namespace tool
