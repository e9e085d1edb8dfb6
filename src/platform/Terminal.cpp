/*
 * Answers questions about the standard streams through their descriptors, and turns signals into
 * two process-wide atomic flags that ordinary code polls. The handlers only store a flag or
 * restore a signal's default action. The stop flag stays set until SetStopRequested clears it,
 * while reading the reload flag clears it.
 */
#include "platform/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace dvr {

namespace {

std::atomic<bool> g_stopRequested{false};
std::atomic<bool> g_reloadRequested{false};

int DescriptorOf(Stream stream) {
  return stream == Stream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
}

// The first signal asks for a stop; the handler then steps aside, so a second one ends the
// process the usual way.
void OnStopSignal(int signal) {
  g_stopRequested.store(true);
  std::signal(signal, SIG_DFL);
}

void OnReloadSignal(int) { g_reloadRequested.store(true); }

}  // namespace

bool IsTerminal(Stream stream) { return ::isatty(DescriptorOf(stream)) == 1; }

int TerminalColumns(Stream stream) {
  struct winsize size {};
  // A stream redirected to a file fails the ioctl, and a terminal may report zero columns; both
  // fall through to 80.
  if (::ioctl(DescriptorOf(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void CatchStopRequests() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return g_stopRequested.load(); }

void SetStopRequested(bool requested) { g_stopRequested.store(requested); }

void CatchReloadRequests() {
  struct sigaction action {};
  action.sa_handler = OnReloadSignal;
  sigemptyset(&action.sa_mask);
  // System calls that a reload interrupts are restarted where possible. The stop signals are
  // caught without this flag.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGHUP, &action, nullptr);
}

// Reading and clearing are one atomic step, so a signal arriving around the call is kept for the
// next one.
bool TakeReloadRequest() { return g_reloadRequested.exchange(false); }

void IgnoreBrokenPipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace dvr
