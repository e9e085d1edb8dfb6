#include <CLI/CLI.hpp>

#include "Commands.h"
#include "ToolError.h"

namespace tool {

void AddReplicateCommand(CLI::App& app, int* exitCode) {
  app.add_subcommand("replicate", "copy boxes to a center folder")->callback([exitCode] {
    *exitCode = kExitFailure;
    Fail("replicate is not built yet");
  });
}

}  // namespace tool
