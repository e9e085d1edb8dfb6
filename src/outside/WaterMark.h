// CWaterMark: the image library's frame watermark. The digest of a frame's video bytes is the
// HMAC-SHA-256 of those bytes, cut to its first 16 bytes, under a secret key.
//
// The key is the whole content of a key file: DVRSTORE_WATERMARK_KEY_FILE when it is set and
// not empty, else watermark.key in the library's home folder. The file must be a regular file
// owned by the process's user that only its owner may read (no permission bit for group or
// others) and hold 1 to 4096 bytes; otherwise there is no key and no digest can be computed. The
// key is read afresh for each digest and wiped from memory after use; it is never shown or written
// anywhere.
#pragma once

#include <cstdint>
#include <string>

class CWaterMark {
 public:
  // Bytes of a digest.
  static constexpr uint32_t kDigestSize = 16;

  CWaterMark();
  ~CWaterMark();
  CWaterMark(const CWaterMark&) = delete;
  CWaterMark& operator=(const CWaterMark&) = delete;

  // The host path of the key file of the default Env.
  static std::string KeyFilePath();

  // Computes the digest of the `length` bytes at data into digest, which must hold 17 bytes:
  // the 16 digest bytes and a zero byte. False, with digest unchanged, when data is null or
  // there is no key. The key is read from the file at keyPath, a regular file owned by this
  // process's user, readable by no one else and at most 4 KiB long; the form without a path
  // reads KeyFilePath().
  bool MkWaterMark_Image(const uint8_t* data, uint32_t length, uint8_t* digest);
  bool MkWaterMark_Image(const std::string& keyPath, const uint8_t* data, uint32_t length,
                         uint8_t* digest);

  // True when the first 16 bytes of the two digests are equal. The comparison takes the same
  // time wherever they differ. False when either pointer is null.
  bool CheckWaterMarkDigest(const uint8_t* computed, const uint8_t* stored);

  // The object's own area for a computed digest: 16 bytes and a zero byte.
  uint8_t m_byDigest[kDigestSize + 1];
};
