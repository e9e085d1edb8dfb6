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
    case AppError::Input::kAt:
      return "--at";
  }
  return "";
}

// How the operator mends a failure with `remedy`, told after its message; empty for none.
std::string RemedyText(AppError::Remedy remedy) {
  switch (remedy) {
    case AppError::Remedy::kNone:
      return "";
    case AppError::Remedy::kReplaceOutput:
      return "; --force replaces it";
    case AppError::Remedy::kSmallerBoxSize:
      return ": choose a smaller --box-size, or free some space";
  }
  return "";
}

}  // namespace

std::string ToolMessage(const AppError& error) {
  const std::string flag = FlagOf(error.input());
  const std::string told = error.what() + RemedyText(error.remedy());
  if (flag.empty()) return told;
  return flag + (error.leadsWithValue() ? " " : ": ") + told;
}

}  // namespace tool
