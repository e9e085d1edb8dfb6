/*
 * Sends a command's output either to stdout or to a replacement file that takes the final name
 * only at Commit. The constructor settles which: file_ stays null for standard output, and the
 * position calls answer -1 whenever it is null. Callers write, then commit once; Commit releases
 * file_, so a later Write fails.
 */
#include "app/OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/AppError.h"
#include "platform/ReplacementFile.h"
#include "platform/Text.h"

namespace tool {

std::string ExtensionOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  // Searching only the base name keeps a dot in a folder from counting: "a.b/clip" gives "",
  // "a/x.tar.GZ" gives "gz", and ".png" or "clip." give "".
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == base.size()) return "";
  return dvr::ToLowerAscii(base.substr(dot + 1));
}

OutputFile::OutputFile(std::string name, bool replace)
    : name_(std::move(name)), replace_(replace), standardOutput_(name_ == kStandardOutput) {
  if (standardOutput_) return;
  std::error_code ec;
  if (std::filesystem::is_directory(name_, ec)) Fail(name_ + " is a folder: -o names a file");
  // An early refusal, before any work is done; Commit passes replace_ on because a file can still
  // appear in between.
  if (!replace_ && dvr::HostPathExists(name_))
    FailWithRemedy(AppError::Remedy::kReplaceOutput, name_ + " exists already");
  int error = 0;
  file_ = dvr::ReplacementFile::Create(name_, &error);
  if (!file_) FailWith("cannot write", error);
}

OutputFile::~OutputFile() = default;

std::string OutputFile::Extension() const {
  return isStandardOutput() ? std::string() : ExtensionOf(name_);
}

void OutputFile::FailWith(const std::string& what, int error) {
  Fail(what + " " + name_ + ": " + std::strerror(error));
}

void OutputFile::Write(const void* data, size_t n) {
  if (n == 0) return;
  if (standardOutput_) {
    if (std::fwrite(data, 1, n, stdout) != n) Fail("cannot write the standard output");
    return;
  }
  if (!file_) Fail(name_ + " is written already");
  int error = 0;
  if (!file_->Write(data, n, &error)) FailWith("cannot write", error);
}

int64_t OutputFile::Seek(int64_t offset, int origin) {
  int error = 0;
  return file_ ? file_->Seek(offset, origin, &error) : -1;
}

int64_t OutputFile::Length() {
  int error = 0;
  return file_ ? file_->Length(&error) : -1;
}

int64_t OutputFile::ReadAt(int64_t offset, void* data, size_t n) {
  int error = 0;
  return file_ ? file_->ReadAt(offset, data, n, &error) : -1;
}

void OutputFile::Commit() {
  if (standardOutput_) {
    if (std::fflush(stdout) != 0) Fail("cannot write the standard output");
    return;
  }
  if (!file_) return;
  int error = 0;
  const bool placed = file_->Commit(replace_, &error);
  // Released before either failure below is raised, so a repeated Commit finds no file and
  // returns.
  file_.reset();
  if (placed) return;
  if (error == EEXIST)
    FailWithRemedy(AppError::Remedy::kReplaceOutput, name_ + " appeared meanwhile");
  FailWith("cannot write", error);
}

}  // namespace tool
