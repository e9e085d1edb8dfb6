// CZUtil: the library's static utility functions. The class has no instances.
//
// The definitions are split into one source file per topic:
//   util/ZUtilIdentifiers.cpp  site identities, box ids, the base-32 code, frame identity order
//   util/ZUtilTime.cpp         the time base: GMT time, day boundaries, site and center clocks
//   util/ZUtilFiles.cpp        paths, files and folders, drives, their capacity and identity
//   util/ZUtilSettings.cpp     registry text values, the frame watermark check
// Further topics add their own ZUtil<Topic>.cpp.
// CopyZFrame is defined with the base library's frame classes in outside/.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "format/BoxFormat.h"
#include "format/LocalTimeInfo.h"
#include "platform/FindData.h"
#include "platform/SettingsStore.h"
#include "platform/Time.h"
#include "platform/Types.h"

namespace dvr {
class Env;
}  // namespace dvr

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
  // "0"-"9", "A"-"V" counts as 0. A text shorter than four characters reads as if filled up with
  // zero characters: nothing beyond its terminating zero is read. Always true.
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

  // --- Time base --------------------------------------------------------------------------------
  //
  // A GMT time is the signed 32-bit value every stored or exchanged time takes:
  //   GMT time = local time - m_lGMTToLocal + m_lZRVGMTDiffTime
  // where a local time is a CTime value (true seconds since 1970 UTC) cut to 32 bits. With the
  // correction at 0 and outside daylight saving, breaking a GMT time down in the host's zone
  // shows the UTC wall-clock reading of the instant. All sums wrap around in 32 bits.

  // The host's standard-time offset east of UTC in seconds (7200 for UTC+2), daylight saving
  // left out. Measured once when the library is loaded.
  static std::atomic<int32_t> m_lGMTToLocal;
  // The correction added when converting to GMT time; 0 after load, set only by
  // SetZRVGMTDiffTime.
  static std::atomic<int32_t> m_lZRVGMTDiffTime;

  // Measures m_lGMTToLocal from the zone in force now and sets the correction to 0. Runs at
  // library load; a test that changes TZ calls it again.
  static void InitGMTToLocal();

  // Makes this host's GMT times agree with a peer's: the correction becomes referenceGmtTime
  // minus the base library's standard GMT time now.
  static void SetZRVGMTDiffTime(int32_t referenceGmtTime);

  // Stores the current time in GMT-time form without the correction. Returns 0, or 1003 when
  // out is null.
  static int32_t GetNowGMTTime(int32_t* out);

  // *t - m_lGMTToLocal + m_lZRVGMTDiffTime, t cut to 32 bits. A null t gives 0 (no time).
  static int32_t GetLocalTimeToGMTTime(const CTime* t);

  // gmtTime + m_lGMTToLocal - m_lZRVGMTDiffTime. The second argument has no effect.
  static int32_t GetGMTTimeToLocalTime(int32_t gmtTime, int16_t unused = 0);

  // The correction of the GMT times kept through `env`: its own (Env::GmtCorrection), else
  // m_lZRVGMTDiffTime, which also holds for a null env.
  static int32_t GetZRVGMTDiffTime(dvr::Env* env);
  // The two conversions above with the correction of the GMT times kept through `env`.
  static int32_t GetLocalTimeToGMTTime(dvr::Env* env, const CTime* t);
  static int32_t GetGMTTimeToLocalTime(dvr::Env* env, int32_t gmtTime);

  // The local calendar clock now: its GMT time, the hundredths of its second (0..99) and, when
  // daylightSaving is not null, 1 while daylight saving is in effect, else 0. A null gmtTime or
  // hundredths is skipped.
  static void GetZCurrentTime(int32_t* gmtTime, uint8_t* hundredths, int* daylightSaving);

  // 00:00:00 and 23:59:59 of the local day of t, each as the zone decides daylight saving at
  // that reading. A time that cannot be broken down comes back unchanged.
  static CTime TimeToDayFirst(CTime t);
  static CTime TimeToDayLast(CTime t);

  // Describes this host's clock now (all 16 bytes written). Returns 0, or 1003 when out is
  // null.
  static int32_t GetLocalTimeInfo(tagLOCAL_TIME_INFO* out);

  // A site's GMT time as the CTime that this host shows as the site's wall-clock reading.
  // Returns 0; 1003 for a null site or out; 1001 when the site's lTime is 0.
  static int32_t GetSiteConnectTime(const tagLOCAL_TIME_INFO* site, int32_t gmtTime, CTime* out);

  // The site's standard offset east of UTC in seconds (its m_lGMTToLocal), as its description
  // tells it: the wall-clock offset of the calendar fields against lTime, to the nearest quarter
  // hour and without daylight saving, when its whole hours are byGMTHour; else byGMTHour whole
  // hours. A site's GMT time plus this offset is the instant it names (with the site's correction
  // at 0). Returns 0; 1003 for a null site or out; 1001 when the site's lTime is 0.
  static int32_t GetSiteGMTToLocal(const tagLOCAL_TIME_INFO* site, int32_t* out);

  // The inverse: a local time of this host that shows the site's wall clock becomes the site's
  // GMT time, stored in *out. Returns 0, or 1003 for a null site or out.
  static int32_t GetCenterTimeToSiteTime(const tagLOCAL_TIME_INFO* site, int32_t localTime,
                                         CTime* out);

  // A diagnostic hook that does nothing with its arguments: the library prints nothing.
  static void TIME_TRACE(CTime t, std::string text, int value);

  // A level becomes a delay value: levels 0..10 times 2, 11..20 times 4, 21..30 times 8,
  // 31..40 times 16, 41..50 times 20; any other level unchanged.
  static int GetDelay(int level);

  // --- Frames -----------------------------------------------------------------------------------

  // Makes dest hold the same record and payload as src. Returns 1.
  static int CopyZFrame(CZFrame* dest, CZFrame* src);
  static int CopyZFrame(CZFrame2* dest, CZFrame2* src);

  // --- Files, folders and drives ----------------------------------------------------------------
  // Paths separate their components with "\" only and are used as given: no case folding, no
  // normalisation. Each operation that touches files, folders or drives has a form that works
  // through the Env given first; the form without one works through dvr::Env::Default() (the
  // form for applications: library code always passes its own Env).

  // *out = the current drive as "%c:\": the drive whose folder holds the current folder (the
  // innermost one when drive folders nest), else C:. Always 0.
  static int32_t GetProgExcuteDrive(std::string* out);
  static int32_t GetProgExcuteDrive(dvr::Env* env, std::string* out);

  // Capacity and free room (for everyone, not only the caller) of the file system that holds
  // root, in whole mebibytes kept to 32 bits. A null output is skipped. Returns 0; 1003 when
  // both outputs are null (checked first); 2001 for a null or empty root; 2002 when the query
  // fails (a drive that is not there, a missing folder).
  static int32_t GetDiskFreeSpaceA(const char* root, int* total, int* freeSpace);
  static int32_t GetDiskFreeSpaceA(dvr::Env* env, const char* root, int* total, int* freeSpace);

  // Writes the letters of the present drives of the chosen types (non-zero flag: fixed,
  // removable, CD-ROM, remote), upper case and ascending, to drives, at most size of them. The
  // letters start at A: when bFloppy is non-zero, else at C:; this host has no floppy type of
  // its own. Bytes after the last letter are left as they were. Always 0.
  static int32_t GetLocalDrives(int bFixed, int bRemovable, int bCdRom, int bRemote, int bFloppy,
                                char* drives, int32_t size);
  static int32_t GetLocalDrives(dvr::Env* env, int bFixed, int bRemovable, int bCdRom, int bRemote,
                                int bFloppy, char* drives, int32_t size);

  // The text after the last "\", or all of it when it has none.
  static std::string GetFileName(std::string path);
  // The text before the last "\", or "" when it has none.
  static std::string GetPath(std::string path);
  // The text before the first "\" ("C:" for C:\ZRV\...), or "" when it has none.
  static std::string GetPathDrive(std::string path);
  // GetPath twice: C:\a\b\c gives C:\a, C:\a gives "".
  static std::string UpDir(std::string path);

  // 1 when an entry matching path (wildcards * and ? in the last component) is a folder
  // (IsDirectory) or not (IsFile); the first such entry in name order is copied to info when it
  // is not null. A drive root (C:\) has no entry of its own and gives 0.
  static int IsDirectory(std::string path, WIN32_FIND_DATAA* info = nullptr);
  static int IsDirectory(dvr::Env* env, std::string path, WIN32_FIND_DATAA* info = nullptr);
  static int IsFile(std::string path, WIN32_FIND_DATAA* info = nullptr);
  static int IsFile(dvr::Env* env, std::string path, WIN32_FIND_DATAA* info = nullptr);

  // Creates the folder path and each missing folder above it, but never the drive part nor the
  // first component of a relative path. 1 when path is a folder at the end; 0 as soon as a level
  // is not a folder (nothing below it is touched).
  static int MakeDirectory(std::string path);
  static int MakeDirectory(dvr::Env* env, std::string path);

  // The low 32 bits of the size of the first entry matching path, or -1 when there is none.
  static int32_t GetFileSize(std::string path);
  static int32_t GetFileSize(dvr::Env* env, std::string path);
  // The length of the file, kept to 32 bits as the platform's file class gave it; 0 when it
  // cannot be opened.
  static uint32_t GetFileLength(std::string path);
  static uint32_t GetFileLength(dvr::Env* env, std::string path);

  // "C::1A2B3C4D;D::BEEF;": for each fixed drive from C: onward its letter, "::", the volume
  // serial (low 32 bits of the file system id of its folder) in upper-case hexadecimal without
  // leading zeros, and ";". A serial that cannot be read is written as 0. No fixed drive gives "".
  static std::string GatheringDiskInformation();
  static std::string GatheringDiskInformation(dvr::Env* env);

  // Formats a drive given exactly as a letter and a colon ("D:", either case) through the base
  // library's formatter, whose result is returned (1 on success, 0 otherwise). Any other drive
  // text is refused with 0 and nothing is done. No command is ever run.
  static int FormatDrive(std::string drive, int option);
  static int FormatDrive(dvr::Env* env, std::string drive, int option);

  // --- Registry settings and frame watermark ----------------------------------------------------
  // As above, each has a form that works through the settings store and watermark key of the
  // Env given first, and one for applications that works through dvr::Env::Default().

  // The text of a value in the settings store; "" when the key or value is missing, the value
  // with its terminating zero needs more than 255 bytes, or anything fails.
  static std::string GetRegValueString(HKEY root, std::string keyPath, std::string valueName);
  static std::string GetRegValueString(dvr::Env* env, HKEY root, std::string keyPath,
                                       std::string valueName);
  // Stores text as the named value, creating every missing level of the key first. A refused
  // write is not reported and leaves the stored value as it was.
  static void SetRegValue(HKEY root, std::string keyPath, std::string valueName, std::string text);
  // The same, answering whether the value was stored.
  static bool SetRegValue(dvr::Env* env, HKEY root, std::string keyPath, std::string valueName,
                          std::string text);

  // Checks the watermark of a frame: 0 the digest of its video bytes matches the 16 bytes
  // stored behind them, 1 they differ, 2 the frame carries no watermark (nothing else is done,
  // storedDigest untouched), 3 no digest could be computed (no key), 4 no frame, no record or
  // no video bytes (the video bytes and the stored digest must lie inside the frame's buffer).
  // When storedDigest is not null and the video bytes are found, the 16 stored bytes are copied
  // to it, whatever the result. The frame is not changed.
  static int32_t WaterMarkCheck(CZFrame2* frame, char* storedDigest);
  static int32_t WaterMarkCheck(dvr::Env* env, CZFrame2* frame, char* storedDigest);

 protected:
  // The base-32 digit of a value 0-31; any other value gives '0'.
  static char CONVERT(int digit);
  // The value of a base-32 digit '0'-'9', 'A'-'V'; any other character gives 0.
  static int DECONVERT(char c);
};
