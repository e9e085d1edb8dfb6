// Running a program from a test: the tool itself, or Debian's ffmpeg and ffprobe that judge what
// it writes.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tooltest {

struct ProgramResult {
  int exitCode = -1;
  std::string output;  // standard output (with standard error too when asked for)
};

// Runs a shell command line and gives its exit code and standard output.
inline ProgramResult RunProgram(const std::string& commandLine) {
  ProgramResult result;
  FILE* pipe = ::popen(commandLine.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A value quoted for the shell.
inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The tool run as a program with these arguments: its exit code and what it printed on
// standard error (standard output is dropped).
inline ProgramResult RunToolProgram(const std::vector<std::string>& args) {
  std::string line = Quote(DVRSTORE_TOOL_PATH);
  for (const std::string& arg : args) line += " " + Quote(arg);
  return RunProgram(line + " 2>&1 >/dev/null");
}

// The tool run as a program: its exit code and what it printed on standard output.
inline ProgramResult RunToolOutput(const std::vector<std::string>& args) {
  std::string line = Quote(DVRSTORE_TOOL_PATH);
  for (const std::string& arg : args) line += " " + Quote(arg);
  return RunProgram(line + " 2>/dev/null");
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

inline std::vector<uint8_t> ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The hash column of ffmpeg's framemd5 of the decoded pictures of a file.
inline std::vector<std::string> DecodedHashes(const std::string& input,
                                              const std::string& format = "") {
  const ProgramResult result =
      RunProgram("ffmpeg -v error " + (format.empty() ? "" : "-f " + format + " ") + "-i " +
                 Quote(input) + " -f framemd5 - 2>&1");
  std::vector<std::string> hashes;
  for (const std::string& line : Lines(result.output)) {
    if (line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    hashes.push_back(comma == std::string::npos ? line : line.substr(comma + 2));
  }
  return hashes;
}

}  // namespace tooltest
