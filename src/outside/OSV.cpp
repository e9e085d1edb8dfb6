/*
 * Answers the platform question from a compile-time constant, without probing the host.
 */
#include "outside/OSV.h"

namespace {
constexpr int32_t kThisPlatformFamily = 2;
}  // namespace

int32_t COSV::GetVersion() { return kThisPlatformFamily; }
