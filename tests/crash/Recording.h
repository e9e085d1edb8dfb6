// The crash test's recording in its own process: tool::Recorder, fed by the record loop as
// dvrstore record feeds it, records synthetic frames of four cameras (no encoding, so a run
// reaches many box changes and reuses before it is killed) into the store the environment
// names, telling the journal in the test's folder what it stores. Besides the recorder's own
// stored steps, a seeded choice writes the header every one to six frames and saves the box
// lists at about one frame in forty, so that kills find those steps at every point of a box.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace crashtest {

// Starts the recorder (which resumes where the disk says the last run was), calls `recording`,
// and records until the process is killed or `maxFrames` frames are written. A failure throws
// (tool::AppError for the recorder's, std::runtime_error for the journal's).
void RunRecording(const std::string& folder, uint32_t seed, uint64_t maxFrames,
                  const std::function<void()>& recording);

}  // namespace crashtest
