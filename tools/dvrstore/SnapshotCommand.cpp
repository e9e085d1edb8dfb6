#include <CLI/CLI.hpp>

#include "Commands.h"
#include "ToolError.h"

namespace tool {

void AddSnapshotCommand(CLI::App& app, int* exitCode) {
  app.add_subcommand("snapshot", "the picture at a moment, as PNG")->callback([exitCode] {
    *exitCode = kExitFailure;
    Fail("snapshot is not built yet");
  });
}

}  // namespace tool
