// What a camera sends in the tests, made by Debian's ffmpeg: an H.264 stream in MPEG-TS of a
// moving test pattern, and ffmpeg's framemd5 of decoded pictures, which judges whether a recording
// holds exactly the frames a camera sent.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace dvrtest {

struct CameraVideoSpec {
  int seconds = 4;
  int fps = 25;
  int gop = 25;  // a key frame every gop frames
  int width = 320;
  int height = 240;
  // A lavfi source of ffmpeg's that changes every frame.
  std::string pattern = "testsrc";
};

// The shell's output of a command line, and whether it exited 0.
inline bool RunCommand(const std::string& commandLine, std::string* output = nullptr) {
  FILE* pipe = ::popen(commandLine.c_str(), "r");
  if (!pipe) return false;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    if (output) output->append(buffer, n);
  return ::pclose(pipe) == 0;
}

inline std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Makes the camera's stream at `path`: H.264 without B-frames, 4:2:0, in MPEG-TS. False when
// ffmpeg cannot.
inline bool MakeCameraVideo(const std::string& path, const CameraVideoSpec& spec) {
  const std::string source = spec.pattern + "=size=" + std::to_string(spec.width) + "x" +
                             std::to_string(spec.height) + ":rate=" + std::to_string(spec.fps);
  return RunCommand("/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i " + ShellQuoted(source) +
                    " -t " + std::to_string(spec.seconds) +
                    " -c:v libx264 -preset ultrafast -bf 0 -g " + std::to_string(spec.gop) +
                    " -keyint_min " + std::to_string(spec.gop) +
                    " -sc_threshold 0 -pix_fmt yuv420p -f mpegts " + ShellQuoted(path) + " 2>&1");
}

// The hash column of ffmpeg's framemd5 of the pictures decoded from `input`, in decoding order:
// `inputOptions` go before the input (a demuxer, an RTSP transport), and a stream is read for
// `seconds` at most when that is above 0. ffmpeg is given 30 s at most.
inline std::vector<std::string> DecodedFrameHashes(const std::string& input,
                                                   const std::string& inputOptions = "",
                                                   double seconds = 0) {
  std::string output;
  RunCommand("timeout 30 /usr/bin/ffmpeg -nostdin -v error " + inputOptions + " -i " +
                 ShellQuoted(input) + (seconds > 0 ? " -t " + std::to_string(seconds) : "") +
                 " -map 0:v -fps_mode passthrough -f framemd5 - 2>/dev/null",
             &output);
  std::vector<std::string> hashes;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    hashes.push_back(comma == std::string::npos ? line : line.substr(comma + 2));
  }
  return hashes;
}

// Where `run` lies in `source` as one contiguous run of its frames, the source read as a loop
// (after its last frame comes its first again): the index in `source` of the run's first frame,
// or -1 when it lies nowhere (or either is empty).
inline long ContiguousRunAt(const std::vector<std::string>& source,
                            const std::vector<std::string>& run) {
  if (source.empty() || run.empty()) return -1;
  for (size_t start = 0; start < source.size(); ++start) {
    size_t n = 0;
    while (n < run.size() && source[(start + n) % source.size()] == run[n]) ++n;
    if (n == run.size()) return static_cast<long>(start);
  }
  return -1;
}

}  // namespace dvrtest
