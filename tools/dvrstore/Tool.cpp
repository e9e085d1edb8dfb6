#include "Tool.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "Commands.h"
#include "ToolError.h"

namespace tool {

namespace {

// What a run without a command prints: the commands, and where the help is.
std::string NoCommandHint(CLI::App& app) {
  std::string names;
  for (const CLI::App* command : app.get_subcommands({})) {
    if (!names.empty()) names += ", ";
    names += command->get_name();
  }
  return "dvrstore: a command is needed: " + names +
         "\nRun \"dvrstore --help\" for what each does, or \"dvrstore COMMAND --help\".\n";
}

// The one command the parsed line names (the app requires exactly one).
const Command& ChosenCommand(const std::vector<Command>& commands) {
  for (const Command& command : commands)
    if (command.subcommand->parsed()) return command;
  throw ToolError(kExitUsage, "a command is needed");
}

}  // namespace

int RunTool(const std::vector<std::string>& args) {
  // The video libraries' own messages stay off the terminal: every failure the tool meets is
  // told in its one line, and a damaged frame would otherwise bring screens of them.
  av_log_set_level(AV_LOG_QUIET);
  CLI::App app{"dvrstore: record, find and export multi-camera video in box files", "dvrstore"};
  app.set_version_flag("--version", std::string("dvrstore ") + DVRSTORE_VERSION,
                       "print the version and exit");
  app.require_subcommand(1);
  const std::vector<Command> commands = {
      AddRecordCommand(app),   AddImportCommand(app), AddLsCommand(app),
      AddCalendarCommand(app), AddDayCommand(app),    AddSnapshotCommand(app),
      AddExportCommand(app),   AddVerifyCommand(app), AddReplicateCommand(app),
      AddDemoCommand(app),     AddServeCommand(app)};

  if (args.size() <= 1) {
    std::fprintf(stderr, "%s", NoCommandHint(app).c_str());
    return kExitUsage;
  }
  std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);
  try {
    app.parse(reversed);
    return ChosenCommand(commands).run();
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "dvrstore: %s\n", e.what());
    return kExitUsage;
  } catch (const ToolError& e) {
    std::fprintf(stderr, "dvrstore: %s\n", e.what());
    return e.exitCode();
  } catch (const AppError& e) {
    std::fprintf(stderr, "dvrstore: %s\n", ToolMessage(e).c_str());
    return ExitCodeFor(e);
  } catch (const std::exception& e) {  // a file error (CFileException) among them
    std::fprintf(stderr, "dvrstore: %s\n", e.what());
    return kExitFailure;
  }
}

}  // namespace tool
