// Identifier texts from anywhere: site identity texts, box id texts and base-32 codes are read,
// and what the library writes reads back as what was written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "util/ZUtil.h"

namespace {

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz: %s\n", what);
  std::abort();
}

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  fuzz::Store::Get();  // nothing here should touch a file; should it, it is confined
  const std::string text(reinterpret_cast<const char*>(bytes), size);

  const GUID read = CZUtil::StringToSUID(text);
  const std::string written = CZUtil::SUIDToString(&read);
  Require(written.size() == 38, "a site identity text of another length");
  Require(SameGuid(CZUtil::StringToSUID(written), read), "a site identity text reads back wrong");

  const int32_t boxId = CZUtil::StringToBoxID(text);
  const tagIDENTIFY id{boxId};
  Require(CZUtil::StringToBoxID(CZUtil::BoxIDToString(&id)) == boxId,
          "a box id text reads back wrong");

  // The code is read from a buffer exactly as long as the text and its zero.
  std::unique_ptr<char[]> code(new char[size + 1]);
  std::memcpy(code.get(), bytes, size);
  code[size] = 0;
  int value = -1;
  Require(CZUtil::Decimal32_to_Decimal10(code.get(), &value), "a code was refused");
  char again[5];
  if (CZUtil::Decimal10_to_Decimal32(value, again)) {
    int back = -1;
    CZUtil::Decimal32_to_Decimal10(again, &back);
    Require(back == value, "a base-32 code reads back wrong");
  }

  // The same bytes as an identity: its text reads back as itself.
  if (size >= sizeof(GUID)) {
    GUID guid;
    std::memcpy(&guid, bytes, sizeof guid);
    Require(SameGuid(CZUtil::StringToSUID(CZUtil::SUIDToString(&guid)), guid),
            "a site identity does not survive its text");
  }
  for (char c : text) CZUtil::XCharToDigit(c);
  return 0;
}
