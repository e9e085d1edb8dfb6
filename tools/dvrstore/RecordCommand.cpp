#include <CLI/CLI.hpp>

#include "Commands.h"
#include "ToolError.h"

namespace tool {

void AddRecordCommand(CLI::App& app, int* exitCode) {
  app.add_subcommand("record", "record test-pattern cameras into boxes")->callback([exitCode] {
    *exitCode = kExitFailure;
    Fail("record is not built yet");
  });
}

}  // namespace tool
