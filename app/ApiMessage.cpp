/*
 * Looks up a request's named fields by scanning them in order, and builds JSON answers:
 * ErrorAnswer composes its object and leaves the status and body to JsonAnswer.
 */
#include "app/ApiMessage.h"

#include <nlohmann/json.hpp>

namespace tool {
namespace {

// The pointer refers into `fields`, so it holds only while that list is neither changed nor
// destroyed. Names are compared exactly, case included.
const std::string* Find(const ApiFields& fields, const std::string& name) {
  for (const auto& [key, value] : fields)
    if (key == name) return &value;
  return nullptr;
}

}  // namespace

const std::string* ApiRequest::Param(const std::string& name) const { return Find(query, name); }

const std::string* ApiRequest::PathParam(const std::string& name) const {
  return Find(pathParams, name);
}

const std::string* ApiRequest::Header(const std::string& name) const { return Find(headers, name); }

ApiAnswer ErrorAnswer(int status, const std::string& parameter, const std::string& message) {
  nlohmann::json error = {{"error", message}};
  if (!parameter.empty()) error["parameter"] = parameter;
  // Replaces bytes that are not UTF-8 (a parameter echoed from a request) rather than throwing.
  return JsonAnswer(error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), status);
}

ApiAnswer JsonAnswer(std::string json, int status) {
  ApiAnswer answer;
  answer.status = status;
  answer.body = std::move(json);
  return answer;
}

}  // namespace tool
