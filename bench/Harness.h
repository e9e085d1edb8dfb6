// The frame of the benchmarks: a case pits the library against one or more baselines on the same
// data, runs them interleaved (library, baseline 1, baseline 2, library, ...) for a number of
// rounds, and reports per baseline the median speed ratio (baseline time / library time) with its
// minimum and maximum. Extra figures of a case (system calls per unit, instructions per unit,
// resident memory) come from probes: the same program run again in a fresh process, so that a
// count covers exactly the units asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// What a run is asked for.
struct Params {
  bool quick = false;
  std::string dir;  // a scratch folder on the file system measured; emptied by the harness
};

// The state of one case: its files are made by the factory, then each side runs `units` units
// per call. Before* hooks run untimed before each timed call (to remove last round's output).
class Fixture {
 public:
  virtual ~Fixture() = default;
  // side 0 is the library, 1.. the baselines in the order the case names them.
  virtual void Run(int side, int64_t units) = 0;
  virtual void Before(int /*side*/) {}
};

// One ratio of the table: the speed of side `measured` against side `reference`, that is
// time(reference) / time(measured), per round.
struct Pair {
  int measured = 0;
  int reference = 1;
  double goal = 0;  // the speed ratio to reach, 0 for none
};

struct Case {
  std::string id;                      // a short name for --only and the probes
  std::string name;                    // "ingest 64 KiB, 4 cameras, synced"
  std::string unit;                    // "frame", "search", "step", "box"
  std::string library;                 // what side 0 runs
  std::vector<std::string> baselines;  // what sides 1.. run
  std::vector<double> goals;           // per baseline: the speed ratio to reach, 0 for none
  // The ratios the table shows; when empty, the library against each baseline with its goal.
  std::vector<Pair> pairs;
  int64_t units = 0;       // units per timed call
  int64_t probeUnits = 0;  // units of the smaller probe run (the larger is 3x)
  bool callgrind = true;   // small enough to run under callgrind
  std::function<std::unique_ptr<Fixture>(const Params&)> make;
};

// The figures of one side over all rounds.
struct SideFigures {
  std::vector<double> wall;  // seconds per unit, per round
  std::vector<double> cpu;   // process CPU seconds per unit, per round
  double syscalls = -1;      // per unit, from strace; -1 when not measured
  std::string syscallMix;    // the calls that make up most of that figure
  double instructions = -1;  // per unit, from callgrind; -1 when not measured
};

struct CaseResult {
  const Case* c = nullptr;
  std::vector<SideFigures> sides;
  std::vector<std::string> notes;  // extra figures, printed under the table
};

// The pairs of a case (Case::pairs, else the library against each baseline).
std::vector<Pair> PairsOf(const Case& c);

double Median(std::vector<double> v);
double Min(const std::vector<double>& v);
double Max(const std::vector<double>& v);

// Seconds since an arbitrary start, wall clock and process CPU.
double WallNow();
double CpuNow();

// Runs the case's rounds interleaved.
CaseResult RunCase(const Case& c, const Params& params, int rounds);

// Runs `self` again as a probe of one side of one case in the scratch folder params.dir/probe,
// which the probes of a case share (a fixture may keep its data there, see DataReady), and gives
// the per-unit figure from the difference of a run of probeUnits and one of 3 * probeUnits units.
// strace: system calls (and the mix); callgrind: instructions. False when the tool is missing or
// the probe failed.
bool ProbeSyscalls(const std::string& self, const Case& c, int side, const Params& params,
                   double* perUnit, std::string* mix);
bool ProbeInstructions(const std::string& self, const Case& c, int side, const Params& params,
                       double* perUnit);

// Builds the probes' data once, untraced, in params.dir/probe (emptied first).
void PrepareProbes(const std::string& self, const Case& c, const Params& params);

// The probe's side of the above: builds the case's fixture and runs `units` units of one side.
int RunProbe(const Case& c, int side, int64_t units, const Params& params);

// True when `dir` holds the data a fixture built there before (MarkDataReady): the probes of a
// case build their data once.
bool DataReady(const std::string& dir);
void MarkDataReady(const std::string& dir);

// Empties (or makes) a folder.
void ResetFolder(const std::string& path);
// Runs a shell command and gives its standard output; false on failure.
bool Capture(const std::string& command, std::string* out);

}  // namespace bench
