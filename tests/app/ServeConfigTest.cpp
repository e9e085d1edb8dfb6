// The recorder daemon's configuration: the example in the repository is valid and gives what its
// comments say, what a file leaves out takes its default, a space plans its boxes, and every bad
// value, type or key fails with one error that begins with the key at fault and gives its line.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/AppError.h"
#include "app/BoxLayout.h"
#include "app/ServeConfig.h"

namespace {

using tool::AppError;
using tool::CameraTransport;
using tool::ParseServeConfig;
using tool::ServeConfig;
using tool::TokenRole;

// A well-formed digest: 64 hex digits, all in lower case. The first token of the example file must
// carry the same value, because the example's test compares the two, so one cannot change without
// the other.
constexpr char kDigest[] = "a10ac0a271ab9f59ddde5c943a0093ea6fb60a3f6c526e5a6a3f9f1848e7af18";
const std::string kStore = "[store]\nhome = \"/srv/dvr\"\n";

// The message of the AppError that parsing `text` fails with; "" when it parses.
std::string ErrorOf(const std::string& text, AppError::Cause* cause = nullptr) {
  // Catches AppError alone: any other exception leaves this function and fails the calling test,
  // rather than passing for a configuration error.
  try {
    ParseServeConfig(text);
  } catch (const AppError& e) {
    // Written only on failure. When the text parses, the caller's variable keeps the value it came
    // with.
    if (cause) *cause = e.cause();
    return e.what();
  }
  return "";
}

// Reads the real file in the source tree, so an edit to the example has to be matched here.
// DVRSTORE_SOURCE_ROOT must expand to a string literal, since it is joined to the rest of the path
// at compile time.
TEST(ServeConfigTest, TheExampleIsValidAndGivesWhatItSays) {
  const ServeConfig config =
      tool::ReadServeConfig(DVRSTORE_SOURCE_ROOT "/etc/dvrstore-serve.example.toml");
  EXPECT_EQ(config.store.home, "/var/lib/dvrstore");
  EXPECT_EQ(config.store.drives, "C=/srv/dvr/disk1;D=/srv/dvr/disk2");
  EXPECT_TRUE(config.store.layoutGiven);
  // 256ull << 20 is 256 MiB, or 268435456 bytes. The outer parentheses keep the macro from taking
  // the comma inside the braces as one between its own arguments.
  EXPECT_EQ(config.store.layout, (tool::BoxLayout{64, 256ull << 20}));

  // An ASSERT, because the indexing below would run past the end of a shorter vector; the EXPECT
  // checks after it can fail one by one.
  ASSERT_EQ(config.cameras.size(), 4u);
  EXPECT_EQ(config.cameras[0].number, 1);
  EXPECT_EQ(config.cameras[0].name, "Front door");
  EXPECT_EQ(config.cameras[0].url, "rtsp://192.0.2.10:554/stream1");
  EXPECT_EQ(config.cameras[0].transport, CameraTransport::kTcp);
  EXPECT_EQ(config.cameras[1].name, "Yard");
  EXPECT_EQ(config.cameras[1].transport, CameraTransport::kUdp);
  EXPECT_EQ(config.cameras[2].url, "http://192.0.2.12:8080/video");
  EXPECT_EQ(config.cameras[3].number, 4);
  EXPECT_EQ(config.cameras[3].name, "Camera 4");
  EXPECT_EQ(config.cameras[3].url, "testpattern://");

  // An address off loopback is accepted here with allowPlainHttp still false because the example
  // names both a certificate and a key.
  EXPECT_EQ(config.listener.address, "0.0.0.0");
  EXPECT_EQ(config.listener.port, 8443);
  EXPECT_TRUE(config.listener.Tls());
  EXPECT_EQ(config.listener.certificateFile, "/etc/dvrstore/tls/cert.pem");
  EXPECT_EQ(config.listener.keyFile, "/etc/dvrstore/tls/key.pem");
  EXPECT_FALSE(config.listener.allowPlainHttp);

  ASSERT_EQ(config.tokens.size(), 3u);
  EXPECT_EQ(config.tokens[0].name, "front desk");
  EXPECT_EQ(config.tokens[0].sha256, kDigest);
  EXPECT_EQ(config.tokens[0].role, TokenRole::kViewer);
  EXPECT_EQ(config.tokens[1].role, TokenRole::kStation);
  EXPECT_EQ(config.tokens[2].role, TokenRole::kAdmin);
}

// The digest's first four characters, "a10a", are replaced by four others, so it keeps its 64
// digits and stays valid. It now has upper-case letters, which shows that parsing lowers them.
TEST(ServeConfigTest, WhatTheFileLeavesOutTakesItsDefault) {
  const ServeConfig config = ParseServeConfig(
      kStore +
      "[[cameras]]\nnumber = 7\nurl = \"rtsp://cam/1\"\n[listener]\n[[tokens]]\nsha256 = \"" +
      std::string(kDigest).replace(0, 4, "ABCD") + "\"\nrole = \"viewer\"\n");
  EXPECT_EQ(config.store.drives, "");
  EXPECT_FALSE(config.store.layoutGiven);
  EXPECT_EQ(config.store.layout, tool::BoxLayout{});
  ASSERT_EQ(config.cameras.size(), 1u);
  // An unnamed camera is called after its number, 7 here, though it is the first in the file. An
  // unnamed token has no number and is called after its place in the file, counted from 1.
  EXPECT_EQ(config.cameras[0].name, "Camera 7");
  EXPECT_EQ(config.cameras[0].transport, CameraTransport::kTcp);
  // The default address is loopback, which is why an empty [listener] table is valid with neither
  // TLS nor allow_plain_http.
  EXPECT_EQ(config.listener.address, "127.0.0.1");
  EXPECT_EQ(config.listener.port, 8443);
  EXPECT_FALSE(config.listener.Tls());
  EXPECT_FALSE(config.listener.allowPlainHttp);
  ASSERT_EQ(config.tokens.size(), 1u);
  EXPECT_EQ(config.tokens[0].name, "token 1");
  EXPECT_EQ(config.tokens[0].sha256.substr(0, 4), "abcd");  // kept in lower case

  // Drives alone are enough for a store, so home may stay empty. The drive letter is given in
  // lower case and comes out in upper case, and with no [listener] table at all the defaults are
  // the same as for an empty one.
  const ServeConfig bare = ParseServeConfig("[store]\n[store.drives]\nd = \"/mnt/a\"\n");
  EXPECT_EQ(bare.store.home, "");
  EXPECT_EQ(bare.store.drives, "D=/mnt/a");
  EXPECT_TRUE(bare.cameras.empty());
  EXPECT_TRUE(bare.tokens.empty());
  EXPECT_EQ(bare.listener.address, "127.0.0.1");
}

// The first three sizes agree with the space divided by 1024 and held between 64 and 4095 MiB: 1
// GiB would give 1 MiB and is raised to 64, 500 GiB gives 500 MiB, and 8000 GiB would give 8000
// MiB and is cut to 4095. A box_size in the file overrides this.
TEST(ServeConfigTest, ASpacePlansBoxesThatFitIt) {
  struct Case {
    std::string store;
    uint64_t space;
    uint64_t boxDataSize;
  };
  // Being 64 bits wide, it makes the products below 64-bit too; 8000 GiB would not fit in 32 bits.
  // The bare number in the last case, 10737418240, is 10240 MiB in bytes.
  constexpr uint64_t kMiB = 1ull << 20;
  const std::vector<Case> cases = {
      {"space = \"1G\"", 1024 * kMiB, 64 * kMiB},              // the least box size
      {"space = \"500G\"", 500 * 1024 * kMiB, 500 * kMiB},     // about a thousand boxes
      {"space = \"8000G\"", 8000 * 1024 * kMiB, 4095 * kMiB},  // the largest box size
      {"space = 10737418240\nbox_size = \"1G\"", 10240 * kMiB, 1024 * kMiB},  // the size given
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    const ServeConfig config = ParseServeConfig(kStore + c.store + "\n");
    const tool::BoxLayout& layout = config.store.layout;
    EXPECT_TRUE(config.store.layoutGiven);
    EXPECT_EQ(layout.boxDataSize, c.boxDataSize);
    // As many boxes, index files with them, as the space holds whole.
    EXPECT_LE(layout.boxes * tool::BoxFootprint(layout), c.space);
    // Together with the check above, this pins the count from both sides. For 1 GiB, 16 boxes of
    // 64 MiB would fill the space with data alone, so with their index files at most 15 fit.
    EXPECT_GT((layout.boxes + 1) * tool::BoxFootprint(layout), c.space);
  }
}

// An error about a key that is present gives that key's line; one about a missing key gives the
// line where its table starts. Cameras and tokens are counted from 1 in the key's path, so
// cameras[2] is the second table.
TEST(ServeConfigTest, ABadFileFailsNamingTheKeyAndItsLine) {
  struct Case {
    std::string text;
    std::string error;  // the whole message
  };
  const std::string camera = "[[cameras]]\nnumber = 1\n";
  const std::string token = "[[tokens]]\nrole = \"admin\"\n";
  // Some texts have two faults and so also fix which is reported first: number = 0 without a url
  // must fail on the number. Scalar cameras keys come before kStore, since after the [store]
  // header TOML would make them store.cameras. The space limits can be worked out: 100 MiB is less
  // than two boxes of 64 MiB, and 100 GiB is 1638400 times 64 KiB, above the 1000000 allowed.
  const std::vector<Case> cases = {
      // Keys no one reads, wherever they are.
      {kStore + "boxs = 4\n", "store.boxs: unknown key (line 3)"},
      {kStore + "[camera]\nnumber = 1\n", "camera: unknown key (line 3)"},
      {kStore + camera + "url = \"testpattern://\"\nfps = 5\n",
       "cameras[1].fps: unknown key (line 6)"},
      {kStore + "[listener]\ntls = true\n", "listener.tls: unknown key (line 4)"},
      {kStore + token + "sha256 = \"" + kDigest + "\"\ntoken = \"x\"\n",
       "tokens[1].token: unknown key (line 6)"},
      // The store.
      {"[listener]\n", "store: missing: name the store's home or drives (line 1)"},
      {"[store]\nboxes = 4\n", "store: name the store's home or drives (line 1)"},
      {"store = 3\n", "store: is an integer, not a table (line 1)"},
      {"[store]\nhome = \"srv/dvr\"\n", "store.home: \"srv/dvr\" is not an absolute path (line 2)"},
      {"[store]\nhome = \"\"\n", "store.home: is empty (line 2)"},
      {"[store]\nhome = \"/a\\nb\"\n", "store.home: holds a control character (line 2)"},
      {kStore + "[store.drives]\n", "store.drives: maps no drive (line 3)"},
      {kStore + "[store.drives]\nCD = \"/a\"\n",
       "store.drives.CD: a drive is named by one letter, A to Z (line 4)"},
      {kStore + "[store.drives]\nC = \"/a\"\nc = \"/b\"\n",
       "store.drives.c: drive C: is mapped twice (line 5)"},
      {kStore + "[store.drives]\nC = \"/a;D=/b\"\n",
       "store.drives.C: a drive's folder cannot hold ';' or ',' (line 4)"},
      {kStore + "[store.drives]\nC = 1\n", "store.drives.C: is an integer, not a string (line 4)"},
      {kStore + "boxes = 1\n", "store.boxes: 1 is out of range 2..1000000 (line 3)"},
      {kStore + "boxes = 1000001\n", "store.boxes: 1000001 is out of range 2..1000000 (line 3)"},
      {kStore + "boxes = 2.5\n", "store.boxes: is a float, not an integer (line 3)"},
      {kStore + "box_size = \"32K\"\n",
       "store.box_size: 32.0 KiB is not between 64.0 KiB and 4.0 GiB (line 3)"},
      {kStore + "box_size = \"5G\"\n",
       "store.box_size: 5.0 GiB is not between 64.0 KiB and 4.0 GiB (line 3)"},
      {kStore + "box_size = -1\n", "store.box_size: -1 is not a size above 0 (line 3)"},
      {kStore + "box_size = \"big\"\n", "store.box_size: \"big\" is not a size (64M, 1G) (line 3)"},
      {kStore + "box_size = true\n",
       "store.box_size: is a boolean, not a size (64M, 1G or a number of bytes) (line 3)"},
      {kStore + "space = \"99999999999G\"\n",
       "store.space: \"99999999999G\" is not a size below 16 EiB (line 3)"},
      {kStore + "space = \"100M\"\n",
       "store.space: 100.0 MiB holds fewer than 2 boxes of 64.0 MiB (line 3)"},
      {kStore + "space = \"100G\"\nboxes = 4\n",
       "store.boxes: give boxes or space, not both (line 4)"},
      {kStore + "space = \"100G\"\nbox_size = \"64K\"\n",
       "store.space: 100.0 GiB holds more than 1000000 boxes of 64.0 KiB: give a larger box_size "
       "(line 3)"},
      // The cameras.
      {"cameras = 1\n" + kStore, "cameras: is an integer, not an array of tables (line 1)"},
      {"cameras = [1]\n" + kStore, "cameras[1]: is an integer, not a table (line 1)"},
      {kStore + "[[cameras]]\nurl = \"testpattern://\"\n", "cameras[1].number: missing (line 3)"},
      {kStore + "[[cameras]]\nnumber = 0\n", "cameras[1].number: 0 is out of range 1..32 (line 4)"},
      {kStore + "[[cameras]]\nnumber = 33\n",
       "cameras[1].number: 33 is out of range 1..32 (line 4)"},
      {kStore + "[[cameras]]\nnumber = \"1\"\n",
       "cameras[1].number: is a string, not an integer (line 4)"},
      {kStore + camera + "url = \"testpattern://\"\n" + camera + "url = \"testpattern://\"\n",
       "cameras[2].number: camera 1 is configured twice (line 7)"},
      {kStore + camera, "cameras[1].url: missing (line 3)"},
      {kStore + camera + "url = \"ftp://cam/1\"\n",
       "cameras[1].url: is not an rtsp://, http://, https:// or testpattern:// URL, nor an "
       "absolute "
       "path (line 5)"},
      {kStore + camera + "url = \"cam.mp4\"\n",
       "cameras[1].url: is not an rtsp://, http://, https:// or testpattern:// URL, nor an "
       "absolute "
       "path (line 5)"},
      {kStore + camera + "url = \"rtsp://\"\n",
       "cameras[1].url: names no host after rtsp:// (line 5)"},
      {kStore + camera + "url = \"http:///video\"\n",
       "cameras[1].url: names no host after http:// (line 5)"},
      {kStore + camera + "url = \"rtsp://cam/a b\"\n", "cameras[1].url: holds a space (line 5)"},
      {kStore + camera + "url = \"testpattern://fast\"\n",
       "cameras[1].url: the test pattern takes nothing after testpattern:// (line 5)"},
      {kStore + camera + "url = \"rtsp://cam/1\"\ntransport = \"sctp\"\n",
       "cameras[1].transport: \"sctp\" is not tcp or udp (line 6)"},
      {kStore + camera + "url = \"http://cam/1\"\ntransport = \"udp\"\n",
       "cameras[1].transport: only an rtsp:// camera has a transport (line 6)"},
      {kStore + camera + "url = \"testpattern://\"\nname = \"" + std::string(65, 'n') + "\"\n",
       "cameras[1].name: is longer than 64 bytes (line 6)"},
      // The listener.
      {kStore + "[listener]\nport = 70000\n",
       "listener.port: 70000 is out of range 1..65535 (line 4)"},
      {kStore + "[listener]\nport = 0\n", "listener.port: 0 is out of range 1..65535 (line 4)"},
      {kStore + "[listener]\naddress = \"0.0.0.0\"\n",
       "listener.address: 0.0.0.0 is not loopback: name tls_certificate and tls_key, or set "
       "allow_plain_http = true to serve plain HTTP there (line 4)"},
      {kStore + "[listener]\naddress = \"::\"\nallow_plain_http = \"yes\"\n",
       "listener.allow_plain_http: is a string, not true or false (line 5)"},
      {kStore + "[listener]\naddress = \"a b\"\n",
       "listener.address: \"a b\" is not an address (line 4)"},
      {kStore + "[listener]\ntls_certificate = \"/etc/c.pem\"\n",
       "listener.tls_key: missing: tls_certificate needs its key (line 3)"},
      {kStore + "[listener]\ntls_key = \"/etc/k.pem\"\n",
       "listener.tls_certificate: missing: tls_key needs its certificate (line 3)"},
      {kStore + "[listener]\ntls_key = \"k.pem\"\ntls_certificate = \"/etc/c.pem\"\n",
       "listener.tls_key: \"k.pem\" is not an absolute path (line 4)"},
      // The credentials.
      {kStore + token, "tokens[1].sha256: missing (line 3)"},
      {kStore + token + "sha256 = \"" + std::string(kDigest).substr(1) + "\"\n",
       "tokens[1].sha256: is not 64 hex digits (the token's SHA-256 digest, never the token) (line "
       "5)"},
      {kStore + token + "sha256 = 5\n",
       "tokens[1].sha256: is not 64 hex digits (the token's SHA-256 digest, never the token) (line "
       "5)"},
      {kStore + "[[tokens]]\nsha256 = \"" + kDigest + "\"\n", "tokens[1].role: missing (line 3)"},
      {kStore + "[[tokens]]\nsha256 = \"" + kDigest + "\"\nrole = \"root\"\n",
       "tokens[1].role: \"root\" is not viewer, station or admin (line 5)"},
      {kStore + token + "sha256 = \"" + kDigest + "\"\n" + token + "sha256 = \"" + kDigest + "\"\n",
       "tokens[2].sha256: the same digest is given twice (line 8)"},
      // The file.
      {kStore + "boxes = \n", "line 3:9: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts as the cause that is not expected, so a text that parses, and leaves it unwritten,
    // cannot pass the check at the end of the loop.
    AppError::Cause cause = AppError::Cause::kWork;
    const std::string error = ErrorOf(c.text, &cause);
    if (c.error.back() == ' ')  // the parser's own words follow
      EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    else
      EXPECT_EQ(error, c.error);
    EXPECT_EQ(cause, AppError::Cause::kBadValue);
  }
}

TEST(ServeConfigTest, ATokenGivenInTheClearIsNeverShownBack) {
  const std::string error =
      ErrorOf(kStore + "[[tokens]]\nsha256 = \"s3cret-token\"\nrole = \"viewer\"\n");
  // Needed before the search: if the text parsed, the error would be empty and would trivially not
  // contain the token.
  EXPECT_NE(error, "");
  EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
}

TEST(ServeConfigTest, PlainHttpOffLoopbackIsServedOnlyWhenAllowed) {
  // The same address without allow_plain_http is one of the failing cases above, so the flag alone
  // makes the difference.
  const ServeConfig config =
      ParseServeConfig(kStore + "[listener]\naddress = \"0.0.0.0\"\nallow_plain_http = true\n");
  EXPECT_TRUE(config.listener.allowPlainHttp);
  EXPECT_FALSE(config.listener.Tls());

  struct Case {
    std::string address;
    bool loopback;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", true},    {"127.1.2.3", true},    {"::1", true},       {"localhost", true},
      {"0.0.0.0", false},     {"::", false},          {"10.0.0.1", false}, {"127.0.0", false},
      {"127.0.0.1.5", false}, {"127.0.0.256", false}, {"127..0.1", false}, {"128.0.0.1", false},
      {"127.0.0.1 ", false},  {"example.com", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tool::IsLoopbackAddress(c.address), c.loopback) << c.address;
}

TEST(ServeConfigTest, AFileThatCannotBeReadOrIsTooLargeIsRefused) {
  try {
    tool::ReadServeConfig("/nonexistent/serve.toml");
    ADD_FAILURE() << "a missing file was read";
  } catch (const AppError& e) {
    EXPECT_EQ(std::string(e.what()), "/nonexistent/serve.toml: cannot be read");
    // A file that cannot be read is a failure of the work, unlike the faults in a file's contents,
    // which the table above expects as kBadValue.
    EXPECT_EQ(e.cause(), AppError::Cause::kWork);
  }

  const std::string path = testing::TempDir() + "/serve-large.toml";
  {
    // The stream lives in its own block so that it is flushed and closed before the file is read
    // back.
    std::ofstream out(path);
    out << kStore;
    // Each line is 49 bytes, so 40000 of them make 1960000, well over the limit of 1048576. They
    // are valid TOML comments, so size is the only thing to refuse.
    for (int i = 0; i < 40000; ++i) out << "# a comment line of some length to fill the file\n";
  }
  try {
    tool::ReadServeConfig(path);
    ADD_FAILURE() << "a file of more than 1 MiB was read";
  } catch (const AppError& e) {
    EXPECT_EQ(std::string(e.what()), path + ": larger than 1.0 MiB, not a configuration");
  }
  // Reached whether or not the read threw, since ADD_FAILURE records a failure and carries on.
  std::remove(path.c_str());
}

TEST(ServeConfigTest, ASyntaxErrorInAFileNamesTheFileAndTheLine) {
  const std::string path = testing::TempDir() + "/serve-syntax.toml";
  {
    std::ofstream out(path);
    out << kStore << "[[cameras]\n";
  }
  try {
    tool::ReadServeConfig(path);
    ADD_FAILURE() << "a file with a syntax error was read";
  } catch (const AppError& e) {
    // rfind with position 0 can match only at the start, so this tests for a prefix. The path
    // takes the place of the word "line" that text parsed directly gets, and the column and the
    // parser's wording are left open.
    EXPECT_EQ(std::string(e.what()).rfind(path + ":3:", 0), 0u) << e.what();
  }
  std::remove(path.c_str());
}

}  // namespace
