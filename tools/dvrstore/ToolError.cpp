#include "ToolError.h"

namespace tool {

namespace {

// The flag through which the operator gives `input`; empty for none.
std::string FlagOf(AppError::Input input) {
  switch (input) {
    case AppError::Input::kNone:
      return "";
    case AppError::Input::kHome:
      return "--home";
    case AppError::Input::kDrives:
      return "--drives";
    case AppError::Input::kBoxes:
      return "--boxes";
    case AppError::Input::kBoxSize:
      return "--box-size";
    case AppError::Input::kOutput:
      return "-o";
    case AppError::Input::kFrom:
      return "--from";
  }
  return "";
}

}  // namespace

std::string ToolMessage(const AppError& error) {
  const std::string flag = FlagOf(error.input());
  if (flag.empty()) return error.what();
  return flag + (error.leadsWithValue() ? " " : ": ") + error.what();
}

}  // namespace tool
