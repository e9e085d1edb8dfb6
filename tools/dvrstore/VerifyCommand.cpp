#include <CLI/CLI.hpp>

#include "Commands.h"
#include "ToolError.h"

namespace tool {

void AddVerifyCommand(CLI::App& app, int* exitCode) {
  app.add_subcommand("verify", "check every box, ring and box list")->callback([exitCode] {
    *exitCode = kExitFailure;
    Fail("verify is not built yet");
  });
}

}  // namespace tool
