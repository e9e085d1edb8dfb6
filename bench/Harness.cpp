/*
 * Times cases in this process and counts their system calls and instructions in child processes.
 * RunCase builds one fixture and takes the sides in turn, round by round. The probe functions
 * compose a shell command that starts the program again, wrap it in strace or valgrind and parse
 * the report. Each probe figure is the difference of two runs of unequal length, so the cost of
 * start-up cancels out. PrepareProbes has to come first: otherwise the shorter run could include
 * building the data that the longer one finds ready.
 */
#include "Harness.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace bench {

// A baseline without a goal of its own gets 0. With two baselines and goals {0.8} the result is
// {0, 1, 0.8} and {0, 2, 0}; b + 1 because side 0 is the library.
std::vector<Pair> PairsOf(const Case& c) {
  if (!c.pairs.empty()) return c.pairs;
  std::vector<Pair> pairs;
  for (size_t b = 0; b < c.baselines.size(); ++b)
    pairs.push_back(Pair{0, static_cast<int>(b + 1), b < c.goals.size() ? c.goals[b] : 0});
  return pairs;
}

// Takes a copy because it sorts. {3, 1, 2} gives 2, {4, 1, 3, 2} gives 2.5 and no values give 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Min(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

double Max(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

namespace {

double ClockSeconds(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Passes --quick on because the lists of cases depend on it: the child must build the same case,
// with the same box size, as this process.
std::string ProbeCommand(const std::string& self, const Case& c, int side, int64_t units,
                         const std::string& dir, bool quick) {
  return Quoted(self) + " --probe " + c.id + " --side " + std::to_string(side) + " --units " +
         std::to_string(units) + " --dir " + Quoted(dir) + (quick ? " --quick" : "");
}

// The calls of one strace -c summary, by name, and its total.
bool ParseStraceSummary(const std::string& path, std::map<std::string, double>* calls,
                        double* total) {
  std::ifstream in(path);
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    // "% time seconds usecs/call calls [errors] syscall" rows; the total row ends in "total".
    if (words.size() < 5 || words[0].find_first_not_of("0123456789.") != std::string::npos)
      continue;
    // The errors column may be absent, so the name is taken from the end of the row and the count
    // from the front: "50.00 0.000100 10 10 2 openat" gives openat and 10. The heading and the
    // dashed rule were dropped above, since their first word is not a number.
    const std::string name = words.back();
    const double count = std::atof(words[3].c_str());
    if (name == "total") {
      *total = count;
      any = true;
    } else {
      (*calls)[name] = count;
    }
  }
  // A report without a total row counts as a failure, even if some calls were read.
  return any;
}

bool RunStrace(const std::string& self, const Case& c, int side, int64_t units,
               const Params& params, std::map<std::string, double>* calls, double* total) {
  const std::string dir = params.dir + "/probe";
  const std::string out = params.dir + "/strace.txt";
  const std::string command = "strace -f -c -o " + Quoted(out) + " " +
                              ProbeCommand(self, c, side, units, dir, params.quick) +
                              " >/dev/null 2>&1";
  // Non-zero covers both a missing strace, which the shell reports, and a failed probe, whose exit
  // status strace passes on.
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "\nprobe failed: %s\n", command.c_str());
    return false;
  }
  return ParseStraceSummary(out, calls, total);
}

bool RunCallgrind(const std::string& self, const Case& c, int side, int64_t units,
                  const Params& params, double* instructions) {
  const std::string dir = params.dir + "/probe";
  const std::string out = params.dir + "/callgrind.out";
  const std::string command = "valgrind --tool=callgrind --callgrind-out-file=" + Quoted(out) +
                              " " + ProbeCommand(self, c, side, units, dir, params.quick) +
                              " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "\nprobe failed: %s\n", command.c_str());
    return false;
  }
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // Whichever of the two lines comes first is used; "totals: 12345" gives 12345.
    if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0) {
      *instructions = std::atof(line.substr(line.find(':') + 1).c_str());
      return true;
    }
  }
  return false;
}

}  // namespace

double WallNow() { return ClockSeconds(CLOCK_MONOTONIC); }
// Adds up all threads of the process, so work that a side hands to another thread is counted too.
double CpuNow() { return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID); }

// The result keeps a pointer to `c`, so the case must outlive it. The one fixture serves all
// rounds, and whatever state a side leaves behind has to be reset in Before.
CaseResult RunCase(const Case& c, const Params& params, int rounds) {
  CaseResult result;
  result.c = &c;
  const int sides = 1 + static_cast<int>(c.baselines.size());
  result.sides.resize(sides);
  std::unique_ptr<Fixture> fixture = c.make(params);
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < sides; ++side) {
      fixture->Before(side);
      const double wall = WallNow();
      const double cpu = CpuNow();
      fixture->Run(side, c.units);
      // The CPU clock is started last and read first, so the wall interval encloses it.
      result.sides[side].cpu.push_back((CpuNow() - cpu) / c.units);
      result.sides[side].wall.push_back((WallNow() - wall) / c.units);
    }
  }
  return result;
}

void PrepareProbes(const std::string& self, const Case& c, const Params& params) {
  const std::string dir = params.dir + "/probe";
  // A marker left by another case would make this case's fixture skip building its data.
  ResetFolder(dir);
  const std::string command = ProbeCommand(self, c, 0, 0, dir, params.quick) + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "\nprobe failed: %s\n", command.c_str());
}

bool ProbeSyscalls(const std::string& self, const Case& c, int side, const Params& params,
                   double* perUnit, std::string* mix) {
  if (c.probeUnits <= 0) return false;
  std::map<std::string, double> small, large;
  double smallTotal = 0, largeTotal = 0;
  if (!RunStrace(self, c, side, c.probeUnits, params, &small, &smallTotal) ||
      !RunStrace(self, c, side, 3 * c.probeUnits, params, &large, &largeTotal))
    return false;
  // With probeUnits 200 the runs do 200 and 600 units; totals of 1000 and 1800 calls then give 800
  // / 400 = 2 per unit.
  const double units = 2.0 * c.probeUnits;
  *perUnit = (largeTotal - smallTotal) / units;
  std::vector<std::pair<double, std::string>> parts;
  for (const auto& [name, count] : large) {
    // A call that the short run never made is inserted into `small` as 0.
    const double each = (count - small[name]) / units;
    // Leaves out calls made less than once in 20 units.
    if (each >= 0.05) parts.emplace_back(each, name);
  }
  // Sorting through reverse iterators puts the most frequent call first.
  std::sort(parts.rbegin(), parts.rend());
  mix->clear();
  for (const auto& [each, name] : parts) {
    char text[64];
    std::snprintf(text, sizeof(text), "%s%s %.2g", mix->empty() ? "" : ", ", name.c_str(), each);
    *mix += text;
  }
  return true;
}

bool ProbeInstructions(const std::string& self, const Case& c, int side, const Params& params,
                       double* perUnit) {
  if (c.probeUnits <= 0 || !c.callgrind) return false;
  double small = 0, large = 0;
  if (!RunCallgrind(self, c, side, c.probeUnits, params, &small) ||
      !RunCallgrind(self, c, side, 3 * c.probeUnits, params, &large))
    return false;
  *perUnit = (large - small) / (2.0 * c.probeUnits);
  return true;
}

int RunProbe(const Case& c, int side, int64_t units, const Params& params) {
  std::unique_ptr<Fixture> fixture = c.make(params);
  fixture->Before(side);
  fixture->Run(side, units);
  return 0;
}

// Only the marker's existence counts, so a fixture must write it last, once its data is complete.
bool DataReady(const std::string& dir) { return std::filesystem::exists(dir + "/data-ready"); }

void MarkDataReady(const std::string& dir) { std::ofstream(dir + "/data-ready") << "1\n"; }

// A failed removal is ignored, but a folder that can't be created throws.
void ResetFolder(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  std::filesystem::create_directories(path);
}

// `out` also holds what was printed before a failing exit; it is left untouched only when the pipe
// can't be opened.
bool Capture(const std::string& command, std::string* out) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  out->clear();
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out->append(buffer, got);
  return pclose(pipe) == 0;
}

}  // namespace bench
