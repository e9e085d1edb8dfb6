// The configuration of a recorder daemon: where its store lies and how much it keeps, the cameras
// it records, where it listens, and who may ask it what. Read from a TOML file and checked whole
// before anything starts: every value is bounded, every key is known, and a value that cannot be
// used fails with one AppError (a bad value) that begins with the key at fault as the file spells
// it ("cameras[2].url: ...", the cameras counted from 1 in the file's order) and ends with the
// file's line ("(line 12)") where the parser knows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/BoxLayout.h"

namespace tool {

struct ServeStore {
  std::string home;    // the store's folder (drive C:, settings); empty: the environment's
  std::string drives;  // a drive map in the DVRSTORE_DRIVES form ("C=/srv/d1;D=/srv/d2"), or empty
  BoxLayout layout;    // the boxes and their size, given or planned from the space
  bool layoutGiven = false;  // false: the file names no layout, and `layout` is the default
};

enum class CameraTransport { kTcp, kUdp };

struct ServeCamera {
  int number = 0;    // 1..32, as the recording and its viewers name the camera
  std::string name;  // "Camera N" unless given
  std::string url;   // rtsp://, http://, https://, testpattern:// or an absolute file path
  CameraTransport transport = CameraTransport::kTcp;  // of an rtsp:// camera
};

struct ServeListener {
  std::string address = "127.0.0.1";
  int port = 8443;
  std::string certificateFile;  // TLS when both files are named
  std::string keyFile;
  bool allowPlainHttp = false;  // plain HTTP on an address other than loopback
  bool Tls() const { return !certificateFile.empty(); }
};

enum class TokenRole { kViewer, kStation, kAdmin };

struct ServeToken {
  std::string name;    // who holds it, for the log; never the token
  std::string sha256;  // the token's SHA-256 digest, 64 lower-case hex digits
  TokenRole role = TokenRole::kViewer;
};

struct ServeConfig {
  ServeStore store;
  std::vector<ServeCamera> cameras;  // in the file's order; numbers unique
  ServeListener listener;
  std::vector<ServeToken> tokens;  // digests unique
};

// The configuration that the TOML `text` gives; `source` names it in a syntax error.
ServeConfig ParseServeConfig(const std::string& text, const std::string& source = "");
// The configuration in the file at `path` (at most 1 MiB); a file that cannot be read is a
// failure of the work naming it.
ServeConfig ReadServeConfig(const std::string& path);

// "127.0.0.1", "127.0.0.53", "::1", "localhost": an address that only this machine reaches.
bool IsLoopbackAddress(const std::string& address);
// "viewer", "station", "admin".
const char* TokenRoleName(TokenRole role);

}  // namespace tool
