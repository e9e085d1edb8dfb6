// The tool's commands. Each Add*Command adds its subcommand, with its options, to the app; the
// subcommand's callback does the work, sets *exitCode, and throws ToolError for a failure.
#pragma once

namespace CLI {
class App;
}

namespace tool {

void AddRecordCommand(CLI::App& app, int* exitCode);     // record
void AddImportCommand(CLI::App& app, int* exitCode);     // import
void AddLsCommand(CLI::App& app, int* exitCode);         // ls
void AddCalendarCommand(CLI::App& app, int* exitCode);   // calendar
void AddDayCommand(CLI::App& app, int* exitCode);        // day
void AddSnapshotCommand(CLI::App& app, int* exitCode);   // snapshot
void AddExportCommand(CLI::App& app, int* exitCode);     // export
void AddVerifyCommand(CLI::App& app, int* exitCode);     // verify
void AddReplicateCommand(CLI::App& app, int* exitCode);  // replicate
void AddDemoCommand(CLI::App& app, int* exitCode);       // demo

}  // namespace tool
