// CZUtil: registry text values and the frame watermark check.
#include <cstring>

#include "outside/WaterMark.h"
#include "outside/ZFrame2.h"
#include "platform/Env.h"
#include "platform/SettingsStore.h"
#include "util/ZUtil.h"

namespace {

// Results of WaterMarkCheck.
constexpr int32_t kWaterMarkMatch = 0;
constexpr int32_t kWaterMarkDiffers = 1;
constexpr int32_t kWaterMarkAbsent = 2;
constexpr int32_t kWaterMarkNotComputed = 3;
constexpr int32_t kWaterMarkNoFrame = 4;

}  // namespace

std::string CZUtil::GetRegValueString(HKEY root, std::string keyPath, std::string valueName) {
  return GetRegValueString(dvr::Env::Default(), root, std::move(keyPath), std::move(valueName));
}

std::string CZUtil::GetRegValueString(dvr::Env* env, HKEY root, std::string keyPath,
                                      std::string valueName) {
  // The store's answer is passed on as it is, so a missing value and a stored empty text look the
  // same to the caller.
  return env->Settings()->Read(root, keyPath, valueName);
}

void CZUtil::SetRegValue(HKEY root, std::string keyPath, std::string valueName, std::string text) {
  // A refused write leaves the value as it was.
  SetRegValue(dvr::Env::Default(), root, std::move(keyPath), std::move(valueName), std::move(text));
}

bool CZUtil::SetRegValue(dvr::Env* env, HKEY root, std::string keyPath, std::string valueName,
                         std::string text) {
  return env->Settings()->Write(root, keyPath, valueName, text);
}

int32_t CZUtil::WaterMarkCheck(CZFrame2* frame, char* storedDigest) {
  return WaterMarkCheck(dvr::Env::Default(), frame, storedDigest);
}

int32_t CZUtil::WaterMarkCheck(dvr::Env* env, CZFrame2* frame, char* storedDigest) {
  if (frame == nullptr) return kWaterMarkNoFrame;
  const CSIBoxIndex* record = frame->GetIndex();
  if (record == nullptr) return kWaterMarkNoFrame;
  // The flag is tested before the video bytes are asked for, so an unmarked frame answers
  // kWaterMarkAbsent even when it holds no video.
  if ((record->GetFlags() & kIndex2FlagWaterMark) == 0) return kWaterMarkAbsent;

  CWaterMark waterMark;
  uint8_t* video = nullptr;
  uint32_t length = 0;
  // The frame hands out the video bytes only when the 16 digest bytes behind them lie inside
  // its buffer too.
  if (!frame->GetVideoBuffer(&video, &length) || video == nullptr) return kWaterMarkNoFrame;
  // length counts the video bytes alone, so the stored digest starts right at their end. The
  // pointer refers to the frame's own buffer and is not a copy.
  const uint8_t* stored = video + length;
  // Copied before the digest is computed, so the caller gets the stored bytes even when that step
  // fails. storedDigest must have room for kDigestSize bytes; no terminating zero is added.
  if (storedDigest) std::memcpy(storedDigest, stored, CWaterMark::kDigestSize);
  // The new digest goes into the local object's m_byDigest and not behind the video, which keeps
  // the stored bytes intact for the comparison. A failure returns here, before an unfinished
  // digest could be compared and reported as a difference.
  if (!waterMark.MkWaterMark_Image(env->WatermarkKeyPath(), video, length, waterMark.m_byDigest))
    return kWaterMarkNotComputed;
  return waterMark.CheckWaterMarkDigest(waterMark.m_byDigest, stored) ? kWaterMarkMatch
                                                                      : kWaterMarkDiffers;
}
