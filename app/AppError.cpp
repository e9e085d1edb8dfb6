/*
 * Throws a work failure that gives the code and its meaning unless the result is rc::kOk.
 */
#include "app/AppError.h"

#include "format/ResultCodes.h"

namespace tool {

void ExpectOk(int32_t result, const std::string& what) {
  if (result == rc::kOk) return;
  Fail(what + " answered " + std::to_string(result) + " (" + rc::Meaning(result) + ")");
}

}  // namespace tool
