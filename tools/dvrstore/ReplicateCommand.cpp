// dvrstore replicate --center DIR [--from T] [--to T]: fills a center folder with copies of the
// recording's boxes through the site's and the center's remote searches, fetching only what the
// copies lack.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <system_error>

#include "CommandOptions.h"
#include "Commands.h"
#include "Notice.h"
#include "Progress.h"
#include "ToolError.h"
#include "app/InProcessTransport.h"
#include "app/Replicator.h"
#include "app/Store.h"
#include "app/TimeText.h"
#include "format/ResultCodes.h"
#include "platform/Terminal.h"

namespace tool {

namespace {

// An empty from or to means that side of the range is open; RunReplicate tests for emptiness again
// each time it needs a bound.
struct ReplicateOptions {
  StoreOptions store;
  std::string center;
  std::string from;
  std::string to;
};

// The center folder as an absolute host path, made when missing.
std::string MakeCenterFolder(const std::string& text) {
  // The error_code overloads keep a file system failure from throwing its own exception, so every
  // failure here is told through Fail with the text the operator typed.
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::absolute(text, error);
  if (error) Fail("--center " + text + ": " + error.message());
  std::filesystem::create_directories(folder, error);
  if (error) Fail("--center " + text + " cannot be made: " + error.message());
  // This also turns down a path that exists as something other than a folder, and a folder that
  // cannot be examined, since the call returns false for both.
  if (!std::filesystem::is_directory(folder, error)) Fail("--center " + text + " is not a folder");
  // Normalizing works on the text alone: "a/../b" given in /srv becomes "/srv/b".
  return folder.lexically_normal().string();
}

// Bounds are checked first, then the store is opened and gathered, and only then is the center
// folder made and filled. A failure thrown by an earlier step therefore leaves no new folder
// behind.
int RunReplicate(const ReplicateOptions& options) {
  const int64_t fromInstant = options.from.empty() ? 0 : ParseLocalTime(options.from, "--from");
  const int64_t toInstant =
      options.to.empty() ? std::numeric_limits<int32_t>::max() : ParseLocalTime(options.to, "--to");
  // Equal bounds pass, so a range of a single instant is allowed.
  if (fromInstant > toInstant)
    UsageFail("--from " + options.from + " lies after --to " + options.to);

  Store store(options.store, StoreUse::kReading, PrintNotice);
  // The second conversion needs the store's environment, so it cannot join the parsing above. A
  // bound left out skips it and stays at 0 or 2147483647.
  const int32_t from =
      options.from.empty() ? 0 : ToStoredTime(store.env(), fromInstant, options.from, "--from");
  const int32_t to = options.to.empty() ? std::numeric_limits<int32_t>::max()
                                        : ToStoredTime(store.env(), toInstant, options.to, "--to");
  CConstitutionData catalogue(store.env());
  CTotalIndexManager indexes(store.env());
  store.GatherForViewing(&catalogue, &indexes);
  const std::string folder = MakeCenterFolder(options.center);

  // The transport gets pointers to the catalogue and the indexes, and the replicator one to the
  // transport. Declared in this order, they are destroyed in reverse, so each outlives its user.
  InProcessTransport site(store.env(), &catalogue, &indexes);
  Replicator replicator(store.env(), folder, &site);
  replicator.progress = DrawnProgress("replicate", "records");
  replicator.stopRequested = dvr::StopRequested;
  dvr::CatchStopRequests();
  const int32_t result = replicator.Run(from, to);
  const ReplicaCounts& counts = replicator.counts();
  std::printf(
      "%s %lld boxes to %s: fetched %lld box headers, %lld sub-blocks, %lld frames, "
      "%lld bytes\n",
      result == rc::kOk ? "replicated" : "stopped while replicating",
      static_cast<long long>(counts.boxesListed), folder.c_str(),
      static_cast<long long>(counts.boxes), static_cast<long long>(counts.subBlocks),
      static_cast<long long>(counts.frames), static_cast<long long>(counts.bytes));
  // The counts are printed for a stopped run too, and flushed before either Fail below can tell
  // its message.
  std::fflush(stdout);
  if (result != rc::kOk) Fail(replicator.failure());
  // A run that succeeds but lists no box still fails the command.
  if (counts.boxesListed == 0)
    Fail("no box holds records between " + (options.from.empty() ? "the start" : options.from) +
         " and " + (options.to.empty() ? "the end" : options.to));
  return kExitOk;
}

}  // namespace

// CLI11 writes parsed values into the option fields by reference, so the fields must outlive this
// function. The returned lambda shares their ownership and keeps them until the command runs.
Command AddReplicateCommand(CLI::App& app) {
  auto options = std::make_shared<ReplicateOptions>();
  CLI::App* command = app.add_subcommand(
      "replicate",
      "copy the recording's boxes into a center folder, fetching only what is missing");
  AddStoreOptions(command, &options->store);
  command
      ->add_option("--center", options->center, "the center folder of copies (made when missing)")
      ->required();
  command->add_option("--from", options->from, "copy the boxes from this local time on");
  command->add_option("--to", options->to, "copy the boxes up to this local time");
  return {command, [options] { return RunReplicate(*options); }};
}

}  // namespace tool
