// The options that the commands share: --home and --drives, and a recording command's layout
// flags.
#pragma once

#include <cstdint>
#include <string>

#include "app/BoxLayout.h"
#include "app/Store.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace tool {

// The heading under which every command's help shows where the store is: after the command's
// own options, wherever the command adds them.
constexpr char kStoreOptionsGroup[] = "Store options";

// Adds --home and --drives to a command, under kStoreOptionsGroup.
void AddStoreOptions(CLI::App* command, StoreOptions* options);

// The layout flags of a recording command: --boxes, --box-size and --change-layout.
struct LayoutFlags {
  uint32_t boxes = BoxLayout{}.boxes;
  std::string boxSize = "64M";
  bool change = false;
  CLI::Option* boxesOption = nullptr;
  CLI::Option* boxSizeOption = nullptr;
};
void AddLayoutOptions(CLI::App* command, LayoutFlags* flags);

// The layout a recording into the store uses: the store's own, and where a flag asks for
// another, that one only with --change-layout (exit 2 otherwise, naming both). A store without
// a layout takes the flags', and for what they leave out what its boxes tell (InferLayout),
// else the defaults. *note tells, when not empty,
// that the store's layout is new or changes. The layout is the store's once the recording has
// started (Store::KeepLayout).
BoxLayout ChooseLayout(Store& store, const LayoutFlags& flags, std::string* note);

}  // namespace tool
