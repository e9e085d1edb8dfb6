#include <CLI/CLI.hpp>

#include "Commands.h"
#include "ToolError.h"

namespace tool {

void AddExportCommand(CLI::App& app, int* exitCode) {
  app.add_subcommand("export", "a clip of one camera, as mp4")->callback([exitCode] {
    *exitCode = kExitFailure;
    Fail("export is not built yet");
  });
}

}  // namespace tool
