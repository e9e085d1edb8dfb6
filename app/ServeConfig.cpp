/*
 * Turns the TOML text of a server configuration into a ServeConfig, or fails with a message that
 * names the key and, where known, its line. ReadServeConfig loads the file and hands its text to
 * ParseServeConfig, which parses it and has one reader per top-level table check and copy the
 * values. The readers go through Section, a named view of one table whose getters give nothing for
 * an absent key and fail on a present but unfit one. The first fault found ends the reading, so a
 * caller gets either a fully checked configuration or an exception.
 */
#include "app/ServeConfig.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>

#include "app/AppError.h"
#include "app/TimeText.h"

namespace tool {
namespace {

constexpr size_t kMostFileBytes = 1 << 20;
constexpr size_t kMostPathBytes = 4096;
constexpr size_t kMostUrlBytes = 2048;
constexpr size_t kMostNameBytes = 64;
constexpr size_t kMostAddressBytes = 253;
constexpr int kMostCameraNumber = 32;
// The catalogue of a store is gathered whole into memory: a million boxes is far beyond any drive
// set of today at the smallest box size worth recording into.
constexpr int64_t kMostBoxes = 1000000;
// ReadStore doubles this for the least space, so that two boxes of the smallest size could fit: 2
// * 65536 = 131072 bytes.
constexpr uint64_t kLeastBoxDataSize = 64 * 1024;
constexpr uint64_t kMostBoxDataSize = 0xFFFFFFFFull;

// " (line 12)" where the parser knows the node's place; empty otherwise.
std::string LineText(const toml::source_region& where) {
  // The parser counts lines from 1, so a line of 0 means the place is unknown.
  return where.begin.line ? " (line " + std::to_string(where.begin.line) + ")" : "";
}

[[noreturn]] void FailKey(const std::string& key, const toml::source_region& where,
                          const std::string& what) {
  FailValue(key + ": " + what + LineText(where));
}

// One TOML table of the configuration, read under its name in the file ("store", "cameras[2]").
class Section {
 public:
  // Keeps a reference to the table, not a copy: the parsed document must outlive every Section
  // made from it, including those Table and Tables return.
  Section(const toml::table& table, std::string name) : table_(table), name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  const toml::source_region& where() const { return table_.source(); }
  // The root has an empty name, so its keys stand bare ("store"), while deeper ones read like
  // "store.drives.C" or "cameras[2].url".
  std::string Key(std::string_view key) const {
    return name_.empty() ? std::string(key) : name_ + "." + std::string(key);
  }
  const toml::node* Node(std::string_view key) const { return table_.get(key); }

  // Refuses the first key that is not one of `known`: a misspelt key must not pass unnoticed.
  void RefuseUnknownKeys(std::initializer_list<std::string_view> known) const {
    // A key that a reader starts to use must also be added to the list it passes here, or files
    // that give it are refused.
    for (auto&& [key, value] : table_) {
      if (std::find(known.begin(), known.end(), key.str()) == known.end())
        FailKey(Key(key.str()), key.source(), "unknown key");
    }
  }

  [[noreturn]] void Fail(std::string_view key, const std::string& what) const {
    // An absent key has no place of its own, so the message points at the line of its table
    // instead.
    const toml::node* node = Node(key);
    FailKey(Key(key), node ? node->source() : where(), what);
  }
  [[noreturn]] void FailMissing(std::string_view key) const { Fail(key, "missing"); }

  // An empty result means only that the key is absent; a wrong type, an empty text, one that is
  // too long or one with control characters fails. A caller may therefore dereference the result
  // once it knows the key is there.
  std::optional<std::string> String(std::string_view key, size_t mostBytes) const {
    const toml::node* node = Node(key);
    if (!node) return std::nullopt;
    const toml::value<std::string>* text = node->as_string();
    if (!text) Fail(key, "is " + TypeName(*node) + ", not a string");
    const std::string& value = text->get();
    if (value.empty()) Fail(key, "is empty");
    if (value.size() > mostBytes)
      Fail(key, "is longer than " + std::to_string(mostBytes) + " bytes");
    // Taking the character as unsigned keeps UTF-8 bytes from 0x80 up from turning negative and
    // being refused as below 0x20.
    if (std::any_of(value.begin(), value.end(),
                    [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
      Fail(key, "holds a control character");
    return value;
  }

  std::optional<int64_t> Integer(std::string_view key, int64_t least, int64_t most) const {
    const toml::node* node = Node(key);
    if (!node) return std::nullopt;
    const toml::value<int64_t>* number = node->as_integer();
    if (!number) Fail(key, "is " + TypeName(*node) + ", not an integer");
    const int64_t value = number->get();
    if (value < least || value > most)
      Fail(key, std::to_string(value) + " is out of range " + std::to_string(least) + ".." +
                    std::to_string(most));
    return value;
  }

  std::optional<bool> Boolean(std::string_view key) const {
    const toml::node* node = Node(key);
    if (!node) return std::nullopt;
    const toml::value<bool>* flag = node->as_boolean();
    if (!flag) Fail(key, "is " + TypeName(*node) + ", not true or false");
    return flag->get();
  }

  // A size in bytes: an integer, or a text such as "64M" or "2000G".
  std::optional<uint64_t> Size(std::string_view key, uint64_t least, uint64_t most) const {
    const toml::node* node = Node(key);
    if (!node) return std::nullopt;
    uint64_t bytes = 0;
    if (const toml::value<int64_t>* number = node->as_integer()) {
      // Must come before the cast: -1 would become 18446744073709551615, which the upper bound
      // used for "space" would let through.
      if (number->get() <= 0) Fail(key, std::to_string(number->get()) + " is not a size above 0");
      bytes = static_cast<uint64_t>(number->get());
    } else if (node->is_string()) {
      const std::string text = *String(key, 32);
      try {
        bytes = ParseSize(text, Key(key));
      } catch (const AppError& e) {
        // ParseSize is given the full key for its message but knows nothing of the file, so the
        // line is added here.
        FailValue(e.what() + LineText(node->source()));
      }
    } else {
      Fail(key, "is " + TypeName(*node) + ", not a size (64M, 1G or a number of bytes)");
    }
    if (bytes < least || bytes > most)
      Fail(key,
           BytesText(bytes) + " is not between " + BytesText(least) + " and " + BytesText(most));
    return bytes;
  }

  // The table under `key`; none when absent.
  std::optional<Section> Table(std::string_view key) const {
    const toml::node* node = Node(key);
    if (!node) return std::nullopt;
    if (!node->is_table()) Fail(key, "is " + TypeName(*node) + ", not a table");
    return Section(*node->as_table(), Key(key));
  }

  // The tables of the array under `key` ("[[cameras]]"), named "key[1]", "key[2]", ...
  std::vector<Section> Tables(std::string_view key) const {
    std::vector<Section> tables;
    const toml::node* node = Node(key);
    if (!node) return tables;
    const toml::array* array = node->as_array();
    if (!array) Fail(key, "is " + TypeName(*node) + ", not an array of tables");
    for (size_t i = 0; i < array->size(); ++i) {
      // Counted from 1, so the first [[cameras]] table is "cameras[1]" in messages.
      const std::string name = Key(key) + "[" + std::to_string(i + 1) + "]";
      const toml::node& element = *array->get(i);
      if (!element.is_table())
        FailKey(name, element.source(), "is " + TypeName(element) + ", not a table");
      tables.emplace_back(*element.as_table(), name);
    }
    return tables;
  }

  const toml::table& table() const { return table_; }

 private:
  static std::string TypeName(const toml::node& node) {
    switch (node.type()) {
      case toml::node_type::table:
        return "a table";
      case toml::node_type::array:
        return "an array";
      case toml::node_type::string:
        return "a string";
      case toml::node_type::integer:
        return "an integer";
      case toml::node_type::floating_point:
        return "a float";
      case toml::node_type::boolean:
        return "a boolean";
      default:
        return "a date or time";
    }
  }

  const toml::table& table_;
  std::string name_;
};

// The key must be present, since the optional is dereferenced unchecked; callers test Node first
// or take the key from the table itself. String refuses an empty text, so front() has a character
// to look at.
std::string AbsolutePath(const Section& section, std::string_view key) {
  std::string path = *section.String(key, kMostPathBytes);
  if (path.front() != '/') section.Fail(key, "\"" + path + "\" is not an absolute path");
  return path;
}

// [store.drives]: C = "/srv/dvr/disk1", ... as the drive map's text.
std::string DriveMap(const Section& drives) {
  std::string map;
  std::set<char> letters;
  for (auto&& [key, value] : drives.table()) {
    const std::string_view name = key.str();
    const std::string keyName = drives.Key(name);
    if (name.size() != 1 || !std::isalpha(static_cast<unsigned char>(name[0])))
      FailKey(keyName, key.source(), "a drive is named by one letter, A to Z");
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    // TOML refuses the same key twice, but "c" and "C" are two keys to it; after upper-casing they
    // collide here.
    if (!letters.insert(letter).second)
      FailKey(keyName, key.source(), std::string("drive ") + letter + ": is mapped twice");
    const std::string folder = AbsolutePath(drives, name);
    // A ';' inside a folder would read as the start of the next drive in the joined text.
    if (folder.find_first_of(";,") != std::string::npos)
      drives.Fail(name, "a drive's folder cannot hold ';' or ','");
    // Two drives give "C=/srv/dvr/disk1;D=/srv/dvr/disk2", with no separator before the first or
    // after the last.
    map += (map.empty() ? "" : ";") + std::string(1, letter) + "=" + folder;
  }
  if (map.empty()) FailKey(drives.name(), drives.where(), "maps no drive");
  return map;
}

ServeStore ReadStore(const Section& root) {
  const std::optional<Section> store = root.Table("store");
  if (!store) FailKey("store", root.where(), "missing: name the store's home or drives");
  store->RefuseUnknownKeys({"home", "drives", "boxes", "box_size", "space"});
  ServeStore out;
  if (store->Node("home")) out.home = AbsolutePath(*store, "home");
  if (const std::optional<Section> drives = store->Table("drives")) out.drives = DriveMap(*drives);
  // Home and drives may both be given; only the lack of both is refused.
  if (out.home.empty() && out.drives.empty())
    FailKey("store", store->where(), "name the store's home or drives");

  // The upper bound keeps the value well inside 32 bits, so the cast to uint32_t below loses
  // nothing.
  const std::optional<int64_t> boxes = store->Integer("boxes", 2, kMostBoxes);
  const std::optional<uint64_t> size = store->Size("box_size", kLeastBoxDataSize, kMostBoxDataSize);
  const std::optional<uint64_t> space = store->Size("space", 2 * kLeastBoxDataSize, UINT64_MAX);
  if (boxes && space) store->Fail("boxes", "give boxes or space, not both");
  // Set when the file names any of the three, so that a caller can tell a chosen layout from the
  // defaults left in out.layout.
  out.layoutGiven = boxes || size || space;
  if (boxes) out.layout.boxes = static_cast<uint32_t>(*boxes);
  if (size) out.layout.boxDataSize = *size;
  if (space) {
    // Replaces the whole layout, including the box size set just above, which is why size is
    // passed along; 0 stands for a box_size the file does not give.
    out.layout = LayoutForSpace(*space, size.value_or(0));
    // The limits that Integer puts on "boxes" have to be checked again here, because this count is
    // derived from the space and not read.
    if (out.layout.boxes < 2)
      store->Fail("space", BytesText(*space) + " holds fewer than 2 boxes of " +
                               BytesText(out.layout.boxDataSize));
    if (out.layout.boxes > kMostBoxes)
      store->Fail("space", BytesText(*space) + " holds more than " + std::to_string(kMostBoxes) +
                               " boxes of " + BytesText(out.layout.boxDataSize) +
                               ": give a larger box_size");
  }
  return out;
}

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A URL of a camera that libavformat opens, or the built-in test pattern. Never shown back: it
// may carry the camera's password.
void CheckCameraUrl(const Section& camera, const std::string& url) {
  for (std::string_view scheme : {"rtsp://", "http://", "https://"}) {
    if (!StartsWith(url, scheme)) continue;
    if (url.size() == scheme.size() || url[scheme.size()] == '/')
      camera.Fail("url", "names no host after " + std::string(scheme));
    if (url.find_first_of(" \t") != std::string::npos) camera.Fail("url", "holds a space");
    return;
  }
  if (url == "testpattern://" || url.front() == '/') return;
  if (StartsWith(url, "testpattern://"))
    camera.Fail("url", "the test pattern takes nothing after testpattern://");
  camera.Fail("url",
              "is not an rtsp://, http://, https:// or testpattern:// URL, nor an absolute path");
}

ServeCamera ReadCamera(const Section& camera) {
  camera.RefuseUnknownKeys({"number", "name", "url", "transport"});
  ServeCamera out;
  const std::optional<int64_t> number = camera.Integer("number", 1, kMostCameraNumber);
  if (!number) camera.FailMissing("number");
  out.number = static_cast<int>(*number);
  // A camera without a name is called after its number, such as "Camera 3".
  out.name = camera.String("name", kMostNameBytes).value_or("Camera " + std::to_string(out.number));
  const std::optional<std::string> url = camera.String("url", kMostUrlBytes);
  if (!url) camera.FailMissing("url");
  CheckCameraUrl(camera, *url);
  out.url = *url;
  if (const std::optional<std::string> transport = camera.String("transport", 16)) {
    if (!StartsWith(out.url, "rtsp://"))
      camera.Fail("transport", "only an rtsp:// camera has a transport");
    // "tcp" is accepted but sets nothing: the transport keeps the value ServeCamera starts with.
    if (*transport == "udp")
      out.transport = CameraTransport::kUdp;
    else if (*transport != "tcp")
      camera.Fail("transport", "\"" + *transport + "\" is not tcp or udp");
  }
  return out;
}

std::vector<ServeCamera> ReadCameras(const Section& root) {
  std::vector<ServeCamera> cameras;
  std::set<int> numbers;
  for (const Section& camera : root.Tables("cameras")) {
    cameras.push_back(ReadCamera(camera));
    // Numbers may have gaps and come in any order, but each may be used once; the failure points
    // at the later of the two cameras.
    if (!numbers.insert(cameras.back().number).second)
      camera.Fail("number",
                  "camera " + std::to_string(cameras.back().number) + " is configured twice");
  }
  return cameras;
}

ServeListener ReadListener(const Section& root) {
  ServeListener out;
  const std::optional<Section> listener = root.Table("listener");
  // Without the table, ServeListener's own defaults are returned as they are.
  if (!listener) return out;
  listener->RefuseUnknownKeys(
      {"address", "port", "tls_certificate", "tls_key", "allow_plain_http"});
  // Each absent key falls back to the value the struct already holds, so the defaults stay in one
  // place.
  out.address = listener->String("address", kMostAddressBytes).value_or(out.address);
  if (out.address.find_first_of(" \t/") != std::string::npos)
    listener->Fail("address", "\"" + out.address + "\" is not an address");
  out.port = static_cast<int>(listener->Integer("port", 1, 65535).value_or(out.port));
  if (listener->Node("tls_certificate"))
    out.certificateFile = AbsolutePath(*listener, "tls_certificate");
  if (listener->Node("tls_key")) out.keyFile = AbsolutePath(*listener, "tls_key");
  // True when exactly one of the pair is given. The failure names the one that is absent, so its
  // line is that of the [listener] table.
  if (out.certificateFile.empty() != out.keyFile.empty())
    listener->Fail(out.keyFile.empty() ? "tls_key" : "tls_certificate",
                   out.keyFile.empty() ? "missing: tls_certificate needs its key"
                                       : "missing: tls_key needs its certificate");
  out.allowPlainHttp = listener->Boolean("allow_plain_http").value_or(false);
  // Plain HTTP beyond this machine has to be asked for. The address is compared as text and not
  // resolved, so a host name other than "localhost" counts as not loopback even if it points here.
  if (!out.Tls() && !out.allowPlainHttp && !IsLoopbackAddress(out.address))
    listener->Fail("address", out.address +
                                  " is not loopback: name tls_certificate and tls_key, or set "
                                  "allow_plain_http = true to serve plain HTTP there");
  return out;
}

bool IsSha256Hex(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                          [](unsigned char c) { return std::isxdigit(c) != 0; });
}

ServeToken ReadToken(const Section& token, size_t ordinal) {
  token.RefuseUnknownKeys({"name", "sha256", "role"});
  ServeToken out;
  // A nameless token is called by its place in the file, so the second becomes "token 2".
  out.name = token.String("name", kMostNameBytes).value_or("token " + std::to_string(ordinal));
  // The digest is never shown back: a token pasted here by mistake must not reach a log.
  const toml::node* digest = token.Node("sha256");
  if (!digest) token.FailMissing("sha256");
  // The type is tested first, because as_string() gives a null pointer for a value that is not a
  // string.
  if (!digest->is_string() || !IsSha256Hex(digest->as_string()->get()))
    token.Fail("sha256", "is not 64 hex digits (the token's SHA-256 digest, never the token)");
  out.sha256 = digest->as_string()->get();
  // Hex digits may be given in either case. Lower-casing them gives one form, without which
  // ReadTokens would miss the same digest written in two cases.
  std::transform(out.sha256.begin(), out.sha256.end(), out.sha256.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::optional<std::string> role = token.String("role", 16);
  if (!role) token.FailMissing("role");
  if (*role == "viewer")
    out.role = TokenRole::kViewer;
  else if (*role == "station")
    out.role = TokenRole::kStation;
  else if (*role == "admin")
    out.role = TokenRole::kAdmin;
  else
    token.Fail("role", "\"" + *role + "\" is not viewer, station or admin");
  return out;
}

std::vector<ServeToken> ReadTokens(const Section& root) {
  std::vector<ServeToken> tokens;
  std::set<std::string> digests;
  for (const Section& token : root.Tables("tokens")) {
    // The token being read is not in the list yet, hence the + 1 to count from 1.
    tokens.push_back(ReadToken(token, tokens.size() + 1));
    if (!digests.insert(tokens.back().sha256).second)
      token.Fail("sha256", "the same digest is given twice");
  }
  return tokens;
}

}  // namespace

ServeConfig ParseServeConfig(const std::string& text, const std::string& source) {
  toml::table table;
  try {
    table = toml::parse(text, source);
  } catch (const toml::parse_error& e) {
    const toml::source_position& at = e.source().begin;
    FailValue((source.empty() ? std::string("line ") : source + ":") + std::to_string(at.line) +
              ":" + std::to_string(at.column) + ": " + std::string(e.description()));
  }
  // The table is declared outside the try block so that it lives as long as root and the sections
  // taken from it; the readers copy out what they keep.
  const Section root(table, "");
  root.RefuseUnknownKeys({"store", "cameras", "listener", "tokens"});
  ServeConfig config;
  config.store = ReadStore(root);
  config.cameras = ReadCameras(root);
  config.listener = ReadListener(root);
  config.tokens = ReadTokens(root);
  return config;
}

ServeConfig ReadServeConfig(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path + ": cannot be read");
  std::string text;
  char buffer[8192];
  // The last read usually comes up short and sets the fail state, yet its bytes still count;
  // gcount() keeps the loop going for them, and the next read gives 0 and ends it.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    // Checked after each block, so an endless or huge input is given up at most one 8192-byte
    // block past the limit.
    if (text.size() > kMostFileBytes)
      FailValue(path + ": larger than " + BytesText(kMostFileBytes) + ", not a configuration");
  }
  // The loop ends the same way at the end of the file and on a read error; only bad() tells them
  // apart, so half a file is not parsed as a whole one.
  if (in.bad()) Fail(path + ": cannot be read");
  return ParseServeConfig(text, path);
}

bool IsLoopbackAddress(const std::string& address) {
  if (address == "localhost" || address == "::1" || address == "[::1]") return true;
  // 127.0.0.0/8, written as four decimal numbers of at most 255.
  int parts = 0;
  size_t at = 0;
  int first = -1;
  // The <= allows one more round when the text ends in a dot, so that "127.0.0." yields an empty
  // last part and is refused.
  while (at <= address.size() && parts < 4) {
    const size_t end = std::min(address.find('.', at), address.size());
    const std::string part = address.substr(at, end - at);
    // At most three digits reach std::stoi, so it can neither throw nor overflow.
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::stoi(part) > 255)
      return false;
    if (parts == 0) first = std::stoi(part);
    ++parts;
    at = end + 1;
  }
  return parts == 4 && at == address.size() + 1 && first == 127;
}

const char* TokenRoleName(TokenRole role) {
  switch (role) {
    case TokenRole::kViewer:
      return "viewer";
    case TokenRole::kStation:
      return "station";
    case TokenRole::kAdmin:
      return "admin";
  }
  // Reached only by a value outside the enumerators, which is named as a viewer.
  return "viewer";
}

}  // namespace tool
