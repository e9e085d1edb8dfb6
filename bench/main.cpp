// dvrstore_bench: the library against its baselines on the same data, in one run.
//   dvrstore_bench [--quick] [--only id,id] [--callgrind] [--dir D] [--json F]
// prints one table of speed ratios (baseline time / library time: above 1 the library is
// faster) and writes it as JSON. The probe modes (--probe, --memory) are the harness's own.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"
#include "Workloads.h"

namespace {

using bench::Case;
using bench::CaseResult;

// Selects one of three modes: memorySide from 0 up runs a memory probe, a non-empty probe runs a
// single case's probe, and otherwise the whole benchmark runs. The memory probe wins if both are
// set.
struct Options {
  bool quick = false;
  bool callgrind = false;
  bool strace = true;
  std::vector<std::string> only;
  std::string dir = "bench-work";
  std::string json = "bench/results.json";
  // probe
  std::string probe;
  int side = 0;
  // Work units for a probe; with --memory, the number of records in the box.
  int64_t units = 0;
  int memorySide = -1;
};

// Drops empty parts, so "a,,b," gives a and b. Text without any part gives an empty list, which
// Wanted takes as no filter at all.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Captures i by reference, so taking a value also moves the loop past it. The next argument is
    // taken as it stands, even when it begins with dashes.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--quick")
      o.quick = true;
    else if (a == "--callgrind")
      o.callgrind = true;
    else if (a == "--no-strace")
      o.strace = false;
    else if (a == "--only")
      o.only = Split(next());
    else if (a == "--dir")
      o.dir = next();
    else if (a == "--json")
      o.json = next();
    else if (a == "--probe")
      o.probe = next();
    else if (a == "--side")
      o.side = std::atoi(next().c_str());
    else if (a == "--units")
      o.units = std::atoll(next().c_str());
    else if (a == "--memory")
      o.memorySide = std::atoi(next().c_str());
    else {
      std::cerr << "usage: dvrstore_bench [--quick] [--only id,...] [--callgrind] [--no-strace] "
                   "[--dir D] [--json F]\n";
      // Bad usage exits with 2, while an exception caught in main gives 1.
      std::exit(2);
    }
  }
  return o;
}

std::vector<Case> AllCases(bool quick) {
  std::vector<Case> all;
  for (auto make : {bench::IngestCases, bench::SearchCases, bench::PlaybackCases,
                    bench::GatheringCases, bench::KeyFrameCases})
    for (Case& c : make(quick)) all.push_back(std::move(c));
  return all;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// A figure that cannot be read is left out of the object; PrintTable therefore fetches the fields
// through value() with a default.
nlohmann::json Machine(const std::string& dir) {
  nlohmann::json m;
  m["cores"] = std::thread::hardware_concurrency();
  std::string text;
  // tail drops the heading line that df prints above the type.
  if (bench::Capture("df --output=fstype '" + dir + "' | tail -1", &text))
    m["filesystem"] = Trim(text);
  // The text after the colon starts with a blank, which Trim would leave since it works on the end
  // only. The npos case maps to 0 because substr throws when its start lies beyond the text.
  if (bench::Capture("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2", &text))
    m["cpu"] = Trim(text.substr(
        text.find_first_not_of(' ') == std::string::npos ? 0 : text.find_first_not_of(' ')));
  utsname u;
  if (uname(&u) == 0) m["kernel"] = std::string(u.sysname) + " " + u.release;
  char date[64];
  std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof(date), "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  m["date"] = date;
  return m;
}

// Picks the unit by size: 0.0025 gives "2.50 ms", 0.0000042 gives "4.20 us" and 0.00000042 gives
// "420 ns".
std::string Seconds(double s) {
  char text[32];
  if (s >= 1e-3)
    std::snprintf(text, sizeof(text), "%.2f ms", s * 1e3);
  else if (s >= 1e-6)
    std::snprintf(text, sizeof(text), "%.2f us", s * 1e6);
  else
    std::snprintf(text, sizeof(text), "%.0f ns", s * 1e9);
  return text;
}

// A negative value stands for a count that was not measured and prints as a dash. The format must
// consume exactly one double.
std::string Number(double v, const char* format = "%.1f") {
  if (v < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof(text), format, v);
  return text;
}

// The speed ratios of a pair, one per round.
std::vector<double> Ratios(const CaseResult& r, const bench::Pair& pair) {
  // Divides round by round, so a slowdown of the machine that hits both sides of a round largely
  // cancels out. With 6 us for the reference and 2 us for the measured side the ratio is 3. The
  // reference needs at least as many rounds as the measured side.
  std::vector<double> ratios;
  const auto& measured = r.sides[pair.measured].wall;
  const auto& reference = r.sides[pair.reference].wall;
  for (size_t i = 0; i < measured.size(); ++i) ratios.push_back(reference[i] / measured[i]);
  return ratios;
}

// The name of a side of a case.
std::string SideName(const Case& c, int side) {
  // Side 0 is the library, so baseline sides are shifted by one: side 2 is baselines[1].
  return side == 0 ? c.library : c.baselines[side - 1];
}

void Row(const std::vector<std::string>& cells, const std::vector<size_t>& widths) {
  std::string line = "|";
  for (size_t i = 0; i < cells.size(); ++i) {
    std::string cell = cells[i];
    // Pads on the right; the max keeps resize from cutting a cell that is longer than its column.
    cell.resize(std::max(cell.size(), widths[i]), ' ');
    line += " " + cell + " |";
  }
  std::cout << line << "\n";
}

void PrintTable(const std::vector<CaseResult>& results, const nlohmann::json& machine,
                const nlohmann::json& memory, int rounds) {
  std::cout << "\ndvrstore bench, " << machine.value("date", "") << ", "
            << machine.value("cores", 0) << " cores (" << machine.value("cpu", "") << "), "
            << machine.value("filesystem", "") << "; " << rounds
            << " interleaved rounds; speed = time of 'against' / time of 'measured' (above 1: "
               "'measured' is faster); syscalls and instructions per unit, measured / against\n\n";
  // All cells are formatted before anything is printed, because a column's width depends on its
  // longest cell, heading included.
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"case", "measured", "against", "speed median [min-max]", "goal", "measured/unit",
                  "against/unit", "syscalls", "instructions"});
  for (const CaseResult& r : results) {
    for (const bench::Pair& pair : bench::PairsOf(*r.c)) {
      // The median is taken over the ratios, not as a ratio of medians, so it can differ from the
      // quotient of the two per-unit columns. Reference times 2, 4, 9 against measured 1, 4, 3
      // give ratios 2, 1, 3 with median 2, while the medians 4 and 3 would give 1.33.
      const std::vector<double> ratios = Ratios(r, pair);
      char speed[64];
      std::snprintf(speed, sizeof(speed), "%.2f [%.2f-%.2f]", bench::Median(ratios),
                    bench::Min(ratios), bench::Max(ratios));
      const bench::SideFigures& m = r.sides[pair.measured];
      const bench::SideFigures& a = r.sides[pair.reference];
      rows.push_back({r.c->name, SideName(*r.c, pair.measured), SideName(*r.c, pair.reference),
                      speed, pair.goal > 0 ? ">= " + Number(pair.goal, "%.2g") : "",
                      Seconds(bench::Median(m.wall)), Seconds(bench::Median(a.wall)),
                      Number(m.syscalls) + " / " + Number(a.syscalls),
                      Number(m.instructions, "%.0f") + " / " + Number(a.instructions, "%.0f")});
    }
  }
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  Row(rows[0], widths);
  std::vector<std::string> rule;
  // A line of dashes under the headings makes the output a valid Markdown table as well.
  for (size_t w : widths) rule.push_back(std::string(w, '-'));
  Row(rule, widths);
  for (size_t i = 1; i < rows.size(); ++i) Row(rows[i], widths);
  std::cout << "\n";
  for (const CaseResult& r : results) {
    for (const std::string& note : r.notes) std::cout << "  " << r.c->id << ": " << note << "\n";
    if (r.sides[0].syscallMix.size())
      std::cout << "  " << r.c->id << ": library calls per " << r.c->unit << ": "
                << r.sides[0].syscallMix << "\n";
  }
  // A null JSON value counts as empty, so this part is skipped when --only left the memory
  // measurement out.
  if (!memory.empty()) {
    std::cout << "  memory (peak RSS, KiB):";
    for (auto& [records, sides] : memory.items())
      std::cout << " " << records << " records: writer " << sides["writer"] << ", player "
                << sides["player"] << ";";
    std::cout << "\n";
  }
}

// Counts below zero get no key, so a reader can tell "not measured" from a measured zero. The same
// goes for a pair without a goal.
nlohmann::json ToJson(const CaseResult& r) {
  nlohmann::json j;
  j["id"] = r.c->id;
  j["name"] = r.c->name;
  j["unit"] = r.c->unit;
  auto side = [](const bench::SideFigures& s) {
    nlohmann::json k;
    k["seconds_per_unit"] = {{"median", bench::Median(s.wall)},
                             {"min", bench::Min(s.wall)},
                             {"max", bench::Max(s.wall)}};
    k["cpu_seconds_per_unit"] = bench::Median(s.cpu);
    if (s.syscalls >= 0) k["syscalls_per_unit"] = s.syscalls;
    if (!s.syscallMix.empty()) k["syscall_mix"] = s.syscallMix;
    if (s.instructions >= 0) k["instructions_per_unit"] = s.instructions;
    return k;
  };
  for (size_t s = 0; s < r.sides.size(); ++s) {
    nlohmann::json k = side(r.sides[s]);
    k["name"] = SideName(*r.c, static_cast<int>(s));
    // The key starts out as null, and push_back turns it into an array on first use.
    j["sides"].push_back(k);
  }
  for (const bench::Pair& pair : bench::PairsOf(*r.c)) {
    const std::vector<double> ratios = Ratios(r, pair);
    nlohmann::json k;
    k["measured"] = SideName(*r.c, pair.measured);
    k["against"] = SideName(*r.c, pair.reference);
    k["speed_ratio"] = {{"median", bench::Median(ratios)},
                        {"min", bench::Min(ratios)},
                        {"max", bench::Max(ratios)}};
    if (pair.goal > 0) k["goal"] = pair.goal;
    j["ratios"].push_back(k);
  }
  j["notes"] = r.notes;
  return j;
}

// Peak RSS of the writer and the player of boxes of growing size, each in its own process.
nlohmann::json MeasureMemory(const std::string& self, const Options& o) {
  // Peak memory is a high-water mark of a whole process and does not fall again, so a shared
  // process would report the largest box so far for each later one. This program is therefore
  // started anew for every figure.
  nlohmann::json memory;
  std::vector<int64_t> sizes = {10000, 100000};
  if (!o.quick) sizes.push_back(1000000);
  for (int64_t records : sizes) {
    const std::string dir = o.dir + "/memory";
    bench::ResetFolder(dir);
    std::string writer, player;
    // Ends in "--memory " so that the side number can be appended: 0 for the writer, 1 for the
    // player.
    const std::string base =
        "'" + self + "' --dir '" + dir + "' --units " + std::to_string(records) + " --memory ";
    // The writer runs first and the player after it in the same folder. If either fails, the size
    // is left out rather than recorded with half its figures.
    if (!bench::Capture(base + "0", &writer) || !bench::Capture(base + "1", &player)) continue;
    // Object keys are sorted as text; these sizes are each a prefix of the next, so they still
    // come out in rising order.
    memory[std::to_string(records)] = {{"writer", std::atol(writer.c_str())},
                                       {"player", std::atol(player.c_str())}};
  }
  bench::ResetFolder(o.dir + "/memory");
  return memory;
}

// Ids are compared whole. "memory" is accepted beside the case ids, though it names no case, and
// selects MeasureMemory.
bool Wanted(const Options& o, const std::string& id) {
  if (o.only.empty()) return true;
  for (const std::string& wanted : o.only)
    if (wanted == id) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  // The drive map takes host folders by their full path.
  std::filesystem::create_directories(o.dir);
  o.dir = std::filesystem::absolute(o.dir).lexically_normal().string();
  bench::Params params;
  params.quick = o.quick;
  params.dir = o.dir;
  try {
    // Both probe modes return before the loop below, whose folder resets would wipe the data a
    // parent process has prepared for its probe.
    if (o.memorySide >= 0) return bench::RunMemoryProbe(o.memorySide, o.units, o.dir);
    const std::vector<Case> cases = AllCases(o.quick);
    if (!o.probe.empty()) {
      for (const Case& c : cases)
        if (c.id == o.probe) return bench::RunProbe(c, o.side, o.units, params);
      std::cerr << "no case " << o.probe << "\n";
      return 2;
    }
    char selfPath[4096];
    // readlink does not terminate the text, so the string is built from the returned length. The
    // path is needed because probes and memory runs start this same program again.
    const ssize_t n = readlink("/proc/self/exe", selfPath, sizeof(selfPath) - 1);
    const std::string self = n > 0 ? std::string(selfPath, n) : argv[0];
    // Each tool is tried only when it was asked for; a zero status means that the shell found it
    // and it ran.
    const bool haveStrace = o.strace && std::system("strace -V >/dev/null 2>&1") == 0;
    const bool haveValgrind = o.callgrind && std::system("valgrind --version >/dev/null 2>&1") == 0;
    if (o.callgrind && !haveValgrind) std::cerr << "valgrind is missing: no instruction counts\n";

    // Odd counts, so that the rounds have a single middle value.
    const int rounds = o.quick ? 5 : 7;
    std::vector<CaseResult> results;
    for (const Case& c : cases) {
      if (!Wanted(o, c.id)) continue;
      // Progress goes to stderr and the table to stdout, so redirecting stdout keeps these lines
      // out of the table.
      std::cerr << "bench: " << c.name << " ..." << std::flush;
      const double start = bench::WallNow();
      bench::Params caseParams = params;
      caseParams.dir = o.dir + "/" + c.id;
      bench::ResetFolder(caseParams.dir);
      CaseResult r = bench::RunCase(c, caseParams, rounds);
      // Probes build their data small: the per-unit counts do not depend on the data's size.
      bench::Params probeParams = caseParams;
      probeParams.quick = true;
      // Runs once per case, before the loop over the sides, since the probes of all sides share
      // the folder in probeParams.
      if ((haveStrace || haveValgrind) && c.probeUnits > 0)
        bench::PrepareProbes(self, c, probeParams);
      for (size_t side = 0; side < r.sides.size(); ++side) {
        if (haveStrace)
          bench::ProbeSyscalls(self, c, static_cast<int>(side), probeParams,
                               &r.sides[side].syscalls, &r.sides[side].syscallMix);
        if (haveValgrind)
          bench::ProbeInstructions(self, c, static_cast<int>(side), probeParams,
                                   &r.sides[side].instructions);
      }
      // The CPU time is per unit, here a frame, so its inverse is frames per second of one core:
      // 20 us gives 50000 frames/s, or 1667 cameras at 30 fps. Side 1 must stay the baseline with
      // one write per frame, as the text says so.
      if (c.id == "ingest16") {
        const double cpu = bench::Median(r.sides[0].cpu);
        char note[160];
        std::snprintf(note, sizeof(note),
                      "writer %.0f frames/s per core (%.0f cameras at 30 fps); one write per "
                      "frame %.0f frames/s per core",
                      1 / cpu, 1 / cpu / 30, 1 / bench::Median(r.sides[1].cpu));
        r.notes.push_back(note);
      }
      bench::ResetFolder(caseParams.dir);
      std::cerr << " " << Number(bench::WallNow() - start) << " s\n";
      results.push_back(std::move(r));
    }
    // Stays null when memory is not wanted, and is written to the JSON as null.
    nlohmann::json memory;
    if (Wanted(o, "memory")) {
      std::cerr << "bench: memory ..." << std::flush;
      memory = MeasureMemory(self, o);
      std::cerr << " done\n";
    }
    const nlohmann::json machine = Machine(o.dir);
    PrintTable(results, machine, memory, rounds);
    nlohmann::json out;
    out["machine"] = machine;
    out["rounds"] = rounds;
    out["quick"] = o.quick;
    for (const CaseResult& r : results) out["cases"].push_back(ToJson(r));
    out["memory_peak_rss_kib"] = memory;
    std::ofstream(o.json) << out.dump(2) << "\n";
    std::cerr << "bench: wrote " << o.json << "\n";
  } catch (const std::exception& e) {
    // The leading newline ends a progress line that may still be open.
    std::cerr << "\ndvrstore_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
