// New globally unique identifiers from the kernel's random source.
#pragma once

#include <string>

#include "platform/Types.h"

namespace dvr {

// Fills *out with a random (version 4) GUID: 16 bytes from the kernel's random source, then the
// version in the high nibble of Data3 and the RFC 4122 variant in the top bits of Data4[0].
// False when out is null or the random source fails; *out is then all zero.
bool NewGuid(GUID* out);

// The braced upper-case text form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string GuidToText(const GUID& guid);

}  // namespace dvr
