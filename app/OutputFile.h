// The file a command's -o names: written beside its name and put in place only when whole, so
// that a failure or a kill leaves whatever was there before; or standard output, for "-".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace dvr {
class ReplacementFile;
}

namespace tool {

class OutputFile {
 public:
  // The name that stands for standard output.
  static constexpr const char* kStandardOutput = "-";

  // Opens the file that is to become `name` (a host path, or "-"). Fails naming it when
  // it is a folder, when something else is there already and `replace` is not set (with the
  // remedy kReplaceOutput), or when its folder cannot take it.
  OutputFile(std::string name, bool replace);
  // Drops what was written unless Commit put it in place.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& name() const { return name_; }
  bool isStandardOutput() const { return standardOutput_; }
  // The extension of the name, in lower case and without its dot; "" when it has none and for
  // standard output.
  std::string Extension() const;

  // Writes all n bytes. Fails naming the file.
  void Write(const void* data, size_t n);
  // Moves the position of a file (origin 0 from the start, 1 from the position, 2 from the end)
  // and answers the new one; -1 for standard output, which cannot seek, and on failure.
  int64_t Seek(int64_t offset, int origin);
  // The length written so far; -1 for standard output.
  int64_t Length();
  // Reads up to n bytes of what was written, from `offset`, leaving the position where it is: the
  // bytes read, fewer at the end; -1 for standard output and on failure.
  int64_t ReadAt(int64_t offset, void* data, size_t n);

  // Puts the whole file in place, replacing what is there only when allowed (standard output is
  // flushed). Fails naming the file (with the remedy kReplaceOutput when a file appeared there
  // meanwhile); what was written is dropped then.
  void Commit();

 private:
  [[noreturn]] void FailWith(const std::string& what, int error);

  std::string name_;
  bool replace_;
  bool standardOutput_;
  std::unique_ptr<dvr::ReplacementFile> file_;
};

// The extension of a file name, in lower case and without its dot; "" when it has none.
std::string ExtensionOf(const std::string& name);

}  // namespace tool
