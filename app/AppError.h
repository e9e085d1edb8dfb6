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
  // The caller's input a failure is about, for a caller that names its inputs to its user (the
  // tool names its flags); kNone when it is about none of them.
  enum class Input { kNone, kHome, kDrives, kBoxes, kBoxSize, kOutput, kFrom, kAt };
  // What the caller may give otherwise for the work to succeed, for a caller that tells its user
  // how (the tool names its flag); the message does not say it. kNone when there is no such way.
  enum class Remedy {
    kNone,
    kReplaceOutput,   // let the output replace the file that is there
    kSmallerBoxSize,  // plan smaller boxes (or free some space on the drives)
  };

  // `leadsWithValue`: the message begins with the input's value ("clip.xyz: ..."), rather than
  // telling what is wrong with it ("at least 2 boxes are needed ...").
  AppError(Cause cause, const std::string& message, Input input = Input::kNone,
           bool leadsWithValue = false, Remedy remedy = Remedy::kNone)
      : std::runtime_error(message),
        cause_(cause),
        input_(input),
        leadsWithValue_(leadsWithValue),
        remedy_(remedy) {}
  Cause cause() const { return cause_; }
  Input input() const { return input_; }
  bool leadsWithValue() const { return leadsWithValue_; }
  Remedy remedy() const { return remedy_; }

 private:
  Cause cause_;
  Input input_;
  bool leadsWithValue_;
  Remedy remedy_;
};

// A failure of the work, told by `message` (which names the file or value at fault).
[[noreturn]] inline void Fail(const std::string& message) {
  throw AppError(AppError::Cause::kWork, message);
}

// A failure of the work that the caller may mend by `remedy`, told by `message`.
[[noreturn]] inline void FailWithRemedy(AppError::Remedy remedy, const std::string& message) {
  throw AppError(AppError::Cause::kWork, message, AppError::Input::kNone, false, remedy);
}

// A value the caller gave that cannot be used, told by `message`, which names it.
[[noreturn]] inline void FailValue(const std::string& message) {
  throw AppError(AppError::Cause::kBadValue, message);
}

// A failure about the caller's `input`: the message is `value` (the input's text, when the
// message shows it) followed by `rest`.
[[noreturn]] inline void FailInput(AppError::Cause cause, AppError::Input input,
                                   const std::string& value, const std::string& rest) {
  throw AppError(cause, value + rest, input, !value.empty());
}

// Fails with "<what>: <call> answered <code> (<meaning>)" unless `result` is rc::kOk (0).
void ExpectOk(int32_t result, const std::string& what);

}  // namespace tool
