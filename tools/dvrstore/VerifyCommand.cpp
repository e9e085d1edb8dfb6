/*
 * Adds the `verify` subcommand, which runs a Verifier over the recording drives of a store and
 * reports the result as text or JSON. Parsed options go to Verify, which opens the Store, takes
 * the recording locks if a repair was asked for, and runs the check with a progress display. A
 * repair that changed something is followed by a second check with a new Verifier, and the report
 * and exit code come from that one. The helpers above Verify only read a Verifier that has already
 * run.
 */
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "CommandOptions.h"
#include "Commands.h"
#include "Notice.h"
#include "Progress.h"
#include "ToolError.h"
#include "app/Store.h"
#include "app/Verifier.h"
#include "platform/Terminal.h"
#include "platform/Text.h"

namespace tool {

namespace {

struct VerifyOptions {
  StoreOptions store;
  bool json = false;
  bool repair = false;
};

// "1 box", "2 boxes".
std::string Count(uint64_t n, const char* one, const char* many) {
  // Only exactly 1 takes the singular, so 0 gives "0 boxes".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string CountsText(const Verifier& verifier) {
  return Count(verifier.boxes(), "box", "boxes") + ", " + Count(verifier.rings(), "ring", "rings") +
         ", " + Count(verifier.lists(), "list", "lists");
}

// What a sound recording holds besides: what is not counted yet and what an interrupted
// recording left, each with what takes it away.
std::string BesidesText(const Verifier& verifier) {
  // Each part brings its own leading "; ", so the text can follow "sound" directly and stays empty
  // when there is nothing to add.
  std::string text;
  const uint64_t records = verifier.uncountedRecords();
  const uint64_t events = verifier.uncountedEvents();
  // "not counted yet" is written once for both kinds: 3 records and 1 event give "; 3 records and
  // 1 event not counted yet", 3 records alone "; 3 records not counted yet".
  if (records > 0 && events > 0)
    text += "; " + Count(records, "record", "records") + " and " +
            Count(events, "event", "events") + " not counted yet";
  else if (records + events > 0)
    text += "; " +
            (records > 0 ? Count(records, "record", "records") : Count(events, "event", "events")) +
            " not counted yet";
  if (verifier.leftoverEvents() > 0)
    text += "; " + Count(verifier.leftoverEvents(), "leftover event", "leftover events") +
            " of an interrupted recording (verify --repair removes them)";
  if (verifier.staleLists() > 0)
    text += "; " + Count(verifier.staleLists(), "box list", "box lists") +
            " not current (the recorder's next start saves them anew)";
  return text;
}

nlohmann::json Findings(const std::vector<Damage>& findings) {
  // Starting from an explicit array makes an empty result print as [] instead of null.
  nlohmann::json list = nlohmann::json::array();
  for (const Damage& finding : findings)
    list.push_back({{"file", finding.file}, {"what", finding.what}});
  return list;
}

void PrintJson(const Verifier& verifier, const std::vector<std::string>& repaired) {
  // A stopped check has not seen everything, so "sound" is false for it even when no damage was
  // found.
  const nlohmann::json report = {
      {"sound", verifier.sound() && !verifier.stopped()},
      {"stopped", verifier.stopped()},
      {"recordingFound", verifier.foundRecording()},
      {"boxes", verifier.boxes()},
      {"rings", verifier.rings()},
      {"lists", verifier.lists()},
      {"damages", Findings(verifier.damages())},
      {"leftovers", Findings(verifier.leftovers())},
      {"uncounted", Findings(verifier.uncounted())},
      {"leftoverEvents", verifier.leftoverEvents()},
      {"staleLists", verifier.staleLists()},
      {"uncountedRecords", verifier.uncountedRecords()},
      {"uncountedEvents", verifier.uncountedEvents()},
      {"repaired", repaired},
  };
  std::printf("%s\n", report.dump(2).c_str());
}

// Runs the check, drawing its progress, until it ends or a stop is requested (Ctrl-C).
void RunWithProgress(Verifier* verifier) {
  std::unique_ptr<Progress> progress;  // made at the first box, when the total is known
  verifier->Run(
      [&progress](uint64_t done, uint64_t total) {
        if (!progress) progress = std::make_unique<Progress>("verify", total, "boxes");
        progress->Update(done);
      },
      dvr::StopRequested);
  // Without a single progress call no display was made, and there is nothing to finish.
  if (progress) progress->Finish();
}

// Prints the findings; a damaged recording ends with exit 1. With --repair the rings are
// repaired first, under the recorder's lock, and the recording is checked again.
int Verify(const VerifyOptions& options) {
  // A repair writes the rings: it works as a recorder would, on a home that is there.
  if (options.repair) Store existing(options.store, StoreUse::kReading);
  Store store(options.store, options.repair ? StoreUse::kRecording : StoreUse::kReading,
              PrintNotice);
  // Declared after the store, so the locks are released before the store is destroyed; they stay
  // held through the repair and the second check.
  std::vector<std::unique_ptr<dvr::FileLock>> locks;
  if (options.repair) locks = store.LockForRecording();
  dvr::CatchStopRequests();
  auto verifier = std::make_unique<Verifier>(store.env(), store.Site(), store.RecordingDrives());
  RunWithProgress(verifier.get());
  std::vector<std::string> repaired;
  // A stopped check is incomplete, so nothing is repaired on the strength of it.
  if (options.repair && verifier->foundRecording() && !verifier->stopped()) {
    repaired = verifier->Repair();
    if (!repaired.empty()) {
      // The findings add up inside a Verifier, so the second check needs a new one; otherwise
      // damages already repaired would still be reported.
      verifier = std::make_unique<Verifier>(store.env(), store.Site(), store.RecordingDrives());
      verifier->Run({}, dvr::StopRequested);
    }
  }
  // JSON mode prints nothing but the report, and problems show in its fields and the exit code,
  // not through Fail.
  if (options.json) {
    PrintJson(*verifier, repaired);
    return verifier->sound() && !verifier->stopped() ? kExitOk : kExitFailure;
  }
  for (const std::string& line : repaired) std::printf("repaired %s\n", line.c_str());
  if (!verifier->foundRecording()) {
    const std::string where = "no recording was found on " + store.DescribeDrives();
    // Finding no recording is a normal result only while the settings name no box, that is, while
    // writeBox() is 0.
    if (verifier->writeBox() != 0)
      Fail(where + dvr::StrFormat(", but the settings name box %d as the box being written",
                                  verifier->writeBox()));
    std::printf("%s\n", where.c_str());
    return kExitOk;
  }
  for (const Damage& damage : verifier->damages())
    std::printf("%s: %s\n", damage.file.c_str(), damage.what.c_str());
  for (const Damage& leftover : verifier->leftovers())
    std::printf("%s: leftover: %s\n", leftover.file.c_str(), leftover.what.c_str());
  for (const Damage& note : verifier->uncounted())
    std::printf("%s: %s\n", note.file.c_str(), note.what.c_str());
  // Tested before soundness, so a partial result is never presented as a full verdict. The flush
  // puts out the findings ahead of the failure message.
  if (verifier->stopped()) {
    std::fflush(stdout);
    Fail(dvr::StrFormat("the check was stopped after %d of ", verifier->boxesChecked()) +
         Count(verifier->boxes(), "box", "boxes") + "; what it found so far is printed");
  }
  // Only damages fail the command; leftovers and uncounted entries were printed above but still
  // end in success. The code relies on Fail not returning, or the "sound" line would follow.
  if (!verifier->sound()) {
    std::fflush(stdout);
    Fail(Count(verifier->damages().size(), "damage", "damages") + " found in " +
         CountsText(*verifier));
  }
  std::printf("%s: sound%s\n", CountsText(*verifier).c_str(), BesidesText(*verifier).c_str());
  return kExitOk;
}

}  // namespace

Command AddVerifyCommand(CLI::App& app) {
  // The flags are bound to fields of this object and written at parse time, after this function
  // has returned; the copy of the pointer in the returned lambda keeps it alive until then.
  auto options = std::make_shared<VerifyOptions>();
  CLI::App* command = app.add_subcommand("verify", "check every box, ring and box list");
  AddStoreOptions(command, &options->store);
  command->add_flag("--json", options->json, "print the findings as JSON");
  command->add_flag("--repair", options->repair,
                    "rebuild unreadable event rings from the boxes and drop leftover events "
                    "(not while recording)");
  return {command, [options] { return Verify(*options); }};
}

}  // namespace tool
