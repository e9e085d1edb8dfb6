// The tool's commands. Each Add*Command adds its subcommand, with its options, to the app and
// gives the command's run: the work, done once the command line is parsed, which returns the
// exit code and throws ToolError or AppError for a failure (RunTool tells those in one line).
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace tool {

struct Command {
  CLI::App* subcommand = nullptr;
  std::function<int()> run;
};

Command AddRecordCommand(CLI::App& app);     // record
Command AddImportCommand(CLI::App& app);     // import
Command AddLsCommand(CLI::App& app);         // ls
Command AddCalendarCommand(CLI::App& app);   // calendar
Command AddDayCommand(CLI::App& app);        // day
Command AddSnapshotCommand(CLI::App& app);   // snapshot
Command AddExportCommand(CLI::App& app);     // export
Command AddVerifyCommand(CLI::App& app);     // verify
Command AddReplicateCommand(CLI::App& app);  // replicate
Command AddDemoCommand(CLI::App& app);       // demo
Command AddServeCommand(CLI::App& app);      // serve

}  // namespace tool
