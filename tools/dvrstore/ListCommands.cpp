#include <CLI/CLI.hpp>

#include "Commands.h"
#include "ToolError.h"

namespace tool {

void AddListCommands(CLI::App& app, int* exitCode) {
  for (const char* name : {"ls", "calendar", "day"})
    app.add_subcommand(name, "not built yet")->callback([exitCode, name] {
      *exitCode = kExitFailure;
      Fail(std::string(name) + " is not built yet");
    });
}

}  // namespace tool
