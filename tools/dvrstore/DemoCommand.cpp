#include <CLI/CLI.hpp>

#include "Commands.h"
#include "ToolError.h"

namespace tool {

void AddDemoCommand(CLI::App& app, int* exitCode) {
  app.add_subcommand("demo", "record, list, snapshot, export and replicate on a fresh home")
      ->callback([exitCode] {
        *exitCode = kExitFailure;
        Fail("demo is not built yet");
      });
}

}  // namespace tool
