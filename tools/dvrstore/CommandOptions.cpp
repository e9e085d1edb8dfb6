#include "CommandOptions.h"

#include <CLI/CLI.hpp>

#include "ToolError.h"
#include "app/TimeText.h"

namespace tool {

void AddStoreOptions(CLI::App* command, StoreOptions* options) {
  command
      ->add_option("--home", options->home,
                   "the store's folder (drive C:, settings); default $DVRSTORE_HOME")
      ->group(kStoreOptionsGroup);
  command
      ->add_option("--drives", options->drives,
                   "drive map, e.g. C=/srv/disk1;D=/srv/disk2; default $DVRSTORE_DRIVES")
      ->group(kStoreOptionsGroup);
}

void AddLayoutOptions(CLI::App* command, LayoutFlags* flags) {
  flags->boxesOption = command->add_option(
      "--boxes", flags->boxes,
      "boxes before the oldest is reused; a new store takes 16, later runs the store's own");
  flags->boxSizeOption = command->add_option(
      "--box-size", flags->boxSize,
      "frame data per box (64M, 1G); a new store takes 64M, later runs the store's own");
  command->add_flag("--change-layout", flags->change,
                    "give the store the --boxes and --box-size asked, in place of its own");
}

BoxLayout ChooseLayout(Store& store, const LayoutFlags& flags, std::string* note) {
  note->clear();
  const bool boxesGiven = flags.boxesOption && flags.boxesOption->count() > 0;
  const bool sizeGiven = flags.boxSizeOption && flags.boxSizeOption->count() > 0;
  if (flags.change && !boxesGiven && !sizeGiven)
    UsageFail("--change-layout: give the new --boxes or --box-size");
  BoxLayout asked;
  if (boxesGiven) asked.boxes = flags.boxes;
  if (sizeGiven) asked.boxDataSize = ParseSize(flags.boxSize, "--box-size");

  BoxLayout kept;
  if (!store.StoredLayout(&kept)) {
    BoxLayout found;
    const bool inferred = (!boxesGiven || !sizeGiven) && InferLayout(store, &found);
    if (inferred && !boxesGiven) asked.boxes = found.boxes;
    if (inferred && !sizeGiven) asked.boxDataSize = found.boxDataSize;
    *note = "the store keeps " + LayoutText(asked) + " from now on" +
            (inferred ? " (as its boxes tell)" : "");
    return asked;
  }
  BoxLayout chosen = kept;
  if (boxesGiven) chosen.boxes = asked.boxes;
  if (sizeGiven) chosen.boxDataSize = asked.boxDataSize;
  if (chosen == kept) return kept;
  if (!flags.change) {
    std::string flag;
    if (chosen.boxes != kept.boxes) flag = "--boxes " + std::to_string(chosen.boxes);
    if (chosen.boxDataSize != kept.boxDataSize)
      flag += (flag.empty() ? "" : " ") + std::string("--box-size ") + flags.boxSize;
    UsageFail(flag + ": the store keeps " + LayoutText(kept) +
              "; add --change-layout to change it");
  }
  *note = "the store's layout changes from " + LayoutText(kept) + " to " + LayoutText(chosen);
  return chosen;
}

}  // namespace tool
