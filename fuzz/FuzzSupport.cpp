/*
 * Gives a fuzz target a throwaway store in a temporary host folder, with a checking Env in front
 * of the real one. The first Store::Get() builds both and installs the checking one as the
 * default, whose overrides run Check before they forward. Reset and WriteHost work on host paths
 * directly, past that check. ConsumePart and AppendPart are the two sides of one byte layout and
 * have to change together.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "catalogue/ConstitutionData.h"
#include "platform/DriveMap.h"
#include "platform/SettingsStore.h"

namespace fuzz {

namespace fs = std::filesystem;

ConfinedEnv::ConfinedEnv(dvr::Env* target, std::vector<std::string> roots)
    : EnvWrapper(target), roots_(std::move(roots)) {}

void ConfinedEnv::Check(const char* call, const std::string& path) {
  std::string host;
  if (!ResolveHostPath(path, &host)) return;
  // Folding ".." first matters: "/t/C/../x" starts with the root "/t/C" but becomes "/t/x", which
  // is outside.
  const std::string normal = fs::path(host).lexically_normal().string();
  for (const std::string& root : roots_) {
    // The slash is part of the comparison, so root "/t/C" admits "/t/C/a" but not "/t/Cx/a". Roots
    // must therefore be normalized and have no trailing slash.
    if (normal == root || normal.compare(0, root.size() + 1, root + "/") == 0) return;
  }
  std::fprintf(stderr, "fuzz: %s outside the drive folders: \"%s\" (host \"%s\")\n", call,
               path.c_str(), normal.c_str());
  std::abort();
}

std::unique_ptr<dvr::File> ConfinedEnv::OpenFile(const std::string& path, const dvr::OpenMode& mode,
                                                 int* error) {
  Check(mode.truncate ? "truncating open" : "open", path);
  return EnvWrapper::OpenFile(path, mode, error);
}

std::unique_ptr<dvr::FileLock> ConfinedEnv::LockFile(const std::string& path, int* error) {
  Check("lock", path);
  return EnvWrapper::LockFile(path, error);
}

bool ConfinedEnv::CreateDirectory(const std::string& path) {
  Check("new folder", path);
  return EnvWrapper::CreateDirectory(path);
}

bool ConfinedEnv::DeleteFile(const std::string& path) {
  Check("delete", path);
  return EnvWrapper::DeleteFile(path);
}

bool ConfinedEnv::RenameFile(const std::string& from, const std::string& to) {
  Check("rename from", from);
  Check("rename to", to);
  return EnvWrapper::RenameFile(from, to);
}

bool ConfinedEnv::EmptyFolder(const std::string& path) {
  Check("emptying", path);
  return EnvWrapper::EmptyFolder(path);
}

Store& Store::Get() {
  static Store* store = [] {
    auto* made = new Store();
    // The handler calls Get() when it runs, after the static is set. An abort skips it, so the
    // folder then stays on disk.
    std::atexit([] { delete &Store::Get(); });
    return made;
  }();
  return *store;
}

Store::Store() {
  std::string templ = (fs::temp_directory_path() / "dvrstore-fuzz-XXXXXX").string();
  if (!::mkdtemp(templ.data())) {
    std::perror("fuzz: mkdtemp");
    std::abort();
  }
  // The drive map and the roots both derive from this one spelling, which keeps Check's text
  // comparison valid.
  root_ = fs::canonical(templ).string();
  fs::create_directories(DriveFolder('C'));
  fs::create_directories(DriveFolder('D'));
  dvr::EnvOptions options;
  options.drives.Set('C', DriveFolder('C'));
  options.drives.Set('D', DriveFolder('D'));
  // Both files lie beside the drive folders, so emptying the drives in Reset leaves them in place.
  options.settingsPath = root_ + "/settings.db";
  options.watermarkKeyPath = root_ + "/watermark.key";
  posix_ = dvr::NewPosixEnv(std::move(options));
  confined_ = std::make_unique<ConfinedEnv>(
      posix_.get(), std::vector<std::string>{DriveFolder('C'), DriveFolder('D')});
  dvr::Env::SetDefault(confined_.get());
}

Store::~Store() {
  // Teardown runs from the outside in: the default points at confined_, which forwards to posix_.
  dvr::Env::SetDefault(nullptr);
  confined_.reset();
  posix_.reset();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string Store::DriveFolder(char letter) const { return root_ + "/" + letter; }

void Store::Reset() {
  for (char letter : {'C', 'D'}) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(DriveFolder(letter), ignored))
      fs::remove_all(entry.path(), ignored);
  }
  dvr::SettingsStore* settings = posix_->Settings();
  for (const char* name : {dvr::kTotalWritedBoxCountValue, dvr::kCurrentWriteBoxValue,
                           dvr::kMinBoxIDValue, dvr::kUpdateBoxListValue}) {
    if (!settings->Read(HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey, name).empty())
      settings->Write(HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey, name, "");
  }
}

void Store::WriteHost(const std::string& hostPath, const std::string& bytes) {
  fs::create_directories(fs::path(hostPath).parent_path());
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void Store::WriteHost(const std::string& hostPath, const std::vector<uint8_t>& bytes) {
  WriteHost(hostPath, std::string(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> ConsumePart(FuzzedDataProvider& data, size_t limit) {
  std::vector<uint8_t> prefix = data.ConsumeBytes<uint8_t>(4);
  // With fewer than four bytes left, the missing high bytes of the length become zero.
  prefix.resize(4);
  // Lowest byte first: 2C 01 00 00 is 44 + 256 = 300. With a limit of 256, the other 44 bytes stay
  // in the input for the next read.
  size_t length = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | size_t{prefix[3]} << 24;
  return data.ConsumeBytes<uint8_t>(std::min(length, limit));
}

void AppendPart(std::vector<uint8_t>* input, const std::vector<uint8_t>& part) {
  const size_t n = part.size();
  for (int i = 0; i < 4; ++i) input->push_back(static_cast<uint8_t>(n >> (8 * i)));
  input->insert(input->end(), part.begin(), part.end());
}

}  // namespace fuzz
