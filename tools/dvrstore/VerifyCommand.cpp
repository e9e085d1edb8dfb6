#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "Progress.h"
#include "Store.h"
#include "ToolError.h"
#include "Verifier.h"
#include "platform/Text.h"

namespace tool {

namespace {

struct VerifyOptions {
  StoreOptions store;
  bool json = false;
};

// "1 box", "2 boxes".
std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string CountsText(const Verifier& verifier) {
  return Count(verifier.boxes(), "box", "boxes") + ", " + Count(verifier.rings(), "ring", "rings") +
         ", " + Count(verifier.lists(), "list", "lists");
}

void PrintJson(const Verifier& verifier) {
  nlohmann::json damages = nlohmann::json::array();
  for (const Damage& damage : verifier.damages())
    damages.push_back({{"file", damage.file}, {"what", damage.what}});
  const nlohmann::json report = {
      {"sound", verifier.sound()}, {"boxes", verifier.boxes()}, {"rings", verifier.rings()},
      {"lists", verifier.lists()}, {"damages", damages},
  };
  std::printf("%s\n", report.dump(2).c_str());
}

// Prints the findings; a damaged recording ends with exit 1.
void Verify(const VerifyOptions& options, int* exitCode) {
  Store store(options.store, StoreUse::kReading);
  Verifier verifier(store.env(), store.Site(), store.RecordingDrives());
  {
    std::unique_ptr<Progress> progress;  // made at the first box, when the total is known
    verifier.Run([&progress](uint64_t done, uint64_t total) {
      if (!progress) progress = std::make_unique<Progress>("verify", total, "boxes");
      progress->Update(done);
    });
    if (progress) progress->Finish();
  }
  if (options.json) {
    PrintJson(verifier);
    *exitCode = verifier.sound() ? kExitOk : kExitFailure;
    return;
  }
  for (const Damage& damage : verifier.damages())
    std::printf("%s: %s\n", damage.file.c_str(), damage.what.c_str());
  if (!verifier.sound()) {
    std::fflush(stdout);
    Fail(Count(verifier.damages().size(), "damage", "damages") + " found in " +
         CountsText(verifier));
  }
  std::printf("%s: sound\n", CountsText(verifier).c_str());
  *exitCode = kExitOk;
}

}  // namespace

void AddVerifyCommand(CLI::App& app, int* exitCode) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App* command = app.add_subcommand("verify", "check every box, ring and box list");
  AddStoreOptions(command, &options->store);
  command->add_flag("--json", options->json, "print the findings as JSON");
  command->callback([options, exitCode] { Verify(*options, exitCode); });
}

}  // namespace tool
