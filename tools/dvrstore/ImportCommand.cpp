#include <CLI/CLI.hpp>

#include "Commands.h"
#include "ToolError.h"

namespace tool {

void AddImportCommand(CLI::App& app, int* exitCode) {
  app.add_subcommand("import", "record the packets of a video file or stream")
      ->callback([exitCode] {
        *exitCode = kExitFailure;
        Fail("import is not built yet");
      });
}

}  // namespace tool
