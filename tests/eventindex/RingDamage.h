// The damages of an event index ring that the check of rings names (support/FileDamage.h).
#pragma once

#include <filesystem>
#include <vector>

#include "support/FileDamage.h"

namespace indextest {

inline const std::vector<dvrtest::DamageCase>& RingDamageCases() {
  using dvrtest::kRingSlot;
  using dvrtest::Patch;
  using dvrtest::ReadU32;
  using Site = dvrtest::RecordedSite;
  static const std::vector<dvrtest::DamageCase> cases = {
      {"ring end pointer off its slots",
       [](const Site& s) { Patch(s.File("Time.inx"), 36, ReadU32(s.File("Time.inx"), 36) + 1, 4); },
       "Time.inx", "dwEndPos"},
      {"ring start pointer beyond its slots",
       [](const Site& s) { Patch(s.File("Motion.inx"), 32, 44 + 9 * kRingSlot, 4); }, "Motion.inx",
       "dwStartPos 476 is off the ring's slots"},
      {"ring of another kind", [](const Site& s) { Patch(s.File("Sensor.inx"), 28, 0, 4); },
       "Sensor.inx", "lKind 0 is not 2"},
      {"ring entry naming no box",
       [](const Site& s) { Patch(s.File("Time.inx"), 44 + 0 * kRingSlot, 999, 4); }, "Time.inx",
       "slot 0: lBoxID 999 names no box", 0},
      {"ring entry naming another frame",
       [](const Site& s) { Patch(s.File("Time.inx"), 44 + 2 * kRingSlot + 12, 5, 4); }, "Time.inx",
       "slot 2: frame", 2},
      {"a missing ring", [](const Site& s) { std::filesystem::remove(s.File("PreAlarm.inx")); },
       "PreAlarm.inx", "missing"},
  };
  return cases;
}

// The header and first entries of the Time ring, and the header of the Motion ring.
inline std::vector<dvrtest::ByteArea> RingByteAreas(const dvrtest::RecordedSite& site) {
  return {
      {site.File("Time.inx"), 0, 44 + 3 * dvrtest::kRingSlot, 2},
      {site.File("Motion.inx"), 0, 44, 4},
  };
}

}  // namespace indextest
