// Checks a site's recording on every drive against the invariants of its file formats: each box
// (the .bix header and records, the .box header, the payloads the records point to), each event
// index ring (header, ring pointers, and each entry against the record it names) and each box
// list file (header, and each entry against the box of its folder it names). Nothing is written
// and nothing is repaired. A recording is sound once its recorder has stopped: while one records,
// a list saved before its latest box change may lag behind the boxes.
//
// Files are read through the Env. Damaged files never crash the check nor size an allocation:
// every count taken from a file is bounded by the length of the file it describes, and records
// and entries are read a bounded chunk at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Env.h"
#include "platform/Types.h"

namespace tool {

// One damage: the file (its host path) and what is wrong there, naming the record or entry, the
// field and the value found.
struct Damage {
  std::string file;
  std::string what;
};

class Verifier {
 public:
  // The most damages listed for one file; the rest of that file's damages are summed up in one
  // more line.
  static constexpr int kMaxDamagesPerFile = 20;

  // Called after each box with the boxes checked so far and the boxes there are.
  using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

  // Checks the data folders "<drive>:\ZRV\<site>" of `drives` through `env` (not owned). A drive
  // without the site's data folder is passed over.
  Verifier(dvr::Env* env, GUID site, std::vector<char> drives);
  ~Verifier();
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  // Runs every check once; the findings are kept in the accessors below. File errors while
  // reading are damages of that file, not failures of the run.
  void Run(const ProgressFn& progress = {});

  // What was checked: boxes (file pairs, or a lone half of one), rings and box list files.
  int boxes() const { return boxes_; }
  int rings() const { return rings_; }
  int lists() const { return lists_; }

  // Every damage found, in the order of the folders and their files.
  const std::vector<Damage>& damages() const { return damages_; }
  bool sound() const { return damages_.empty(); }

 private:
  // The files of one box in a data folder, as listed.
  struct BoxFiles {
    std::string folder;  // "<drive>:\ZRV\<site>"
    std::string name;    // the base name of its files
    bool hasIndex = false;
    bool hasData = false;
    bool haveId = false;  // the .bix header is whole; headerId is its lBoxID
    int32_t headerId = 0;
  };

  void ListFolder(const std::string& folder);
  void CheckBox(BoxFiles* box);
  void CheckDuplicateIds();
  void CheckRing(const std::string& folder, int kind);
  void CheckList(const std::string& folder);
  std::string HostPath(const std::string& path) const;

  dvr::Env* env_;
  GUID site_;
  std::vector<char> drives_;
  std::vector<std::string> folders_;
  std::vector<BoxFiles> boxFiles_;
  // Box id (from a whole .bix header) -> the .bix files that carry it.
  std::map<int32_t, std::vector<std::string>> boxesById_;
  int boxes_ = 0;
  int rings_ = 0;
  int lists_ = 0;
  std::vector<Damage> damages_;
};

}  // namespace tool
