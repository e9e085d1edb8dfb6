/*
 * Computes a keyed digest over a block of bytes with libcrypto and compares two such digests. The
 * MkWaterMark_Image form without a path only supplies the default key path; the other form reads
 * the key, hashes and cuts the result. Neither form stores the digest in the object, so the caller
 * chooses the target.
 */
#include "outside/WaterMark.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "platform/Env.h"
#include "platform/SecretFile.h"

CWaterMark::CWaterMark() : m_byDigest{} {}

CWaterMark::~CWaterMark() { OPENSSL_cleanse(m_byDigest, sizeof(m_byDigest)); }

std::string CWaterMark::KeyFilePath() { return dvr::Env::Default()->WatermarkKeyPath(); }

bool CWaterMark::MkWaterMark_Image(const uint8_t* data, uint32_t length, uint8_t* digest) {
  return MkWaterMark_Image(KeyFilePath(), data, length, digest);
}

bool CWaterMark::MkWaterMark_Image(const std::string& keyPath, const uint8_t* data, uint32_t length,
                                   uint8_t* digest) {
  if (data == nullptr || digest == nullptr) return false;
  dvr::SecretFile key;
  if (!key.Read(keyPath)) return false;
  uint8_t full[EVP_MAX_MD_SIZE];
  unsigned int fullLength = 0;
  // The MAC goes to a local buffer first, so a failed HMAC leaves digest unchanged.
  bool ok = HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, length, full,
                 &fullLength) != nullptr &&
            fullLength >= kDigestSize;
  if (ok) {
    std::memcpy(digest, full, kDigestSize);
    digest[kDigestSize] = 0;
  }
  // Runs on failure too; it also wipes the 16 bytes of the MAC that the caller never gets.
  OPENSSL_cleanse(full, sizeof(full));
  return ok;
}

bool CWaterMark::CheckWaterMarkDigest(const uint8_t* computed, const uint8_t* stored) {
  if (computed == nullptr || stored == nullptr) return false;
  return CRYPTO_memcmp(computed, stored, kDigestSize) == 0;
}
