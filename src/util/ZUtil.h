// CZUtil: the library's static utility functions. The class has no instances.
//
// The definitions are split into one source file per topic:
//   util/ZUtilIdentifiers.cpp  site identities, box ids, the base-32 code, frame identity order
// Further topics (time base, files and drives, settings) add their own ZUtil<Topic>.cpp.
// CopyZFrame is defined with the base library's frame classes in outside/.
#pragma once

#include <cstdint>
#include <string>

#include "box/BoxFormat.h"
#include "platform/Types.h"

class CZFrame;
class CZFrame2;

class CZUtil {
 public:
  CZUtil() = delete;

  // --- Identifiers and their text forms -------------------------------------------------------

  // Fills *suid with a new site identity. Returns 0, or 1601 with *suid nil when none could be
  // made.
  static int32_t MakeSuid(GUID* suid);

  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hexadecimal.
  static std::string SUIDToString(const GUID* suid);

  // Reads a site identity text. Every leading "{", every trailing "}" and every "-" are removed;
  // the rest must be exactly 32 characters, else the nil GUID is returned. The 32 characters are
  // read as hex digits of Data1, Data2, Data3 and Data4[0..7]; a character that is no hex digit
  // counts as digit -1 (a wrong but deterministic value, not a rejection).
  static GUID StringToSUID(std::string text);

  // '0'-'9' give 0-9, 'a'-'f' and 'A'-'F' give 10-15, anything else -1.
  static int32_t XCharToDigit(char c);

  // The box id as "%08d" (7 -> "00000007", -5 -> "-0000005", nine digits stay nine digits).
  static std::string BoxIDToString(const tagIDENTIFY* id);

  // The box id of a text, as atoi reads it: leading white space, an optional sign, then decimal
  // digits up to the first other character; no digits give 0. A value outside the 32-bit range
  // is clamped to INT32_MIN or INT32_MAX.
  static int32_t StringToBoxID(std::string text);

  // Writes the 4-character base-32 code of value ("0"-"9", "A"-"V", most significant first) and
  // a NUL into buffer, which must hold 5 bytes. A value above 1048575 returns false and leaves
  // the buffer untouched; a negative value writes "0000" and returns true.
  static bool Decimal10_to_Decimal32(int value, char* buffer);

  // Reads the first four characters of code as a base-32 code into *value; a character outside
  // "0"-"9", "A"-"V" counts as 0. Always true.
  static bool Decimal32_to_Decimal10(const char* code, int* value);

  // The three orders of frame identities. Each returns the second minus the first on the
  // deciding key (32-bit wrap-around), so the result is positive when second orders after
  // first.
  // By lTime, then by the signed 16-bit value byFrameCount << 8 | byCamera.
  static int32_t FrameIDCompare(const tagBOX_FRAMEID* first, const tagBOX_FRAMEID* second);
  // By lTime, then by byFrameCount alone.
  static int32_t FrameIDCompareFrameCount(const tagBOX_FRAMEID* first,
                                          const tagBOX_FRAMEID* second);
  // By the low 24 bits of dwTime1, then by the low 24 bits of dwTime2.
  static int32_t FrameIDCompareTime(const tagBOX_FRAMEID2* first, const tagBOX_FRAMEID2* second);

  // --- Frames -----------------------------------------------------------------------------------

  // Makes dest hold the same record and payload as src. Returns 1.
  static int CopyZFrame(CZFrame* dest, CZFrame* src);
  static int CopyZFrame(CZFrame2* dest, CZFrame2* src);

 protected:
  // The base-32 digit of a value 0-31; any other value gives '0'.
  static char CONVERT(int digit);
  // The value of a base-32 digit '0'-'9', 'A'-'V'; any other character gives 0.
  static int DECONVERT(char c);
};
