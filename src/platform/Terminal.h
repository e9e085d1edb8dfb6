// What a program run by an operator needs from its terminal: whether an output stream is a
// terminal (progress is drawn only there), its width, a request to stop (Ctrl-C, SIGTERM) that a
// long loop can poll instead of being killed in the middle of a write, and, for a daemon, a
// request to reload its configuration (SIGHUP).
#pragma once

namespace dvr {

enum class Stream { kOutput, kError };

// True when the stream is a terminal.
bool IsTerminal(Stream stream);

// The terminal's width in columns; 80 when it cannot be told.
int TerminalColumns(Stream stream);

// From this call on, SIGINT and SIGTERM no longer end the process: they set the flag that
// StopRequested() reads. A second signal of either kind ends the process as usual.
void CatchStopRequests();

// True once a stop was requested after CatchStopRequests().
bool StopRequested();

// Sets or clears the flag, as a signal would (tests; a program's own stop).
void SetStopRequested(bool requested);

// From this call on, SIGHUP no longer ends the process: each one sets the flag that
// TakeReloadRequest() reads, however many come.
void CatchReloadRequests();

// True when a reload was requested since the last call (or since CatchReloadRequests()); the
// request is taken: the next call is false until another one comes.
bool TakeReloadRequest();

// From this call on, a write to a pipe or socket whose reader has gone fails with EPIPE instead of
// ending the process (a client that hangs up in the middle of an answer).
void IgnoreBrokenPipes();

}  // namespace dvr
