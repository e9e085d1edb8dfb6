// The signals a daemon takes through the platform layer: SIGHUP asks for a reload without ending
// the process, and a write to a pipe whose reader has gone fails instead of ending it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Terminal.h"

namespace {

TEST(TerminalTest, EachHangUpAsksForOneReloadTakenOnce) {
  dvr::CatchReloadRequests();
  EXPECT_FALSE(dvr::TakeReloadRequest());
  ASSERT_EQ(::raise(SIGHUP), 0);  // the process lives on
  EXPECT_TRUE(dvr::TakeReloadRequest());
  EXPECT_FALSE(dvr::TakeReloadRequest());
  // Requests that come before one is taken are one reload; the handler stays for the next ones.
  ASSERT_EQ(::raise(SIGHUP), 0);
  ASSERT_EQ(::raise(SIGHUP), 0);
  EXPECT_TRUE(dvr::TakeReloadRequest());
  EXPECT_FALSE(dvr::TakeReloadRequest());
  ASSERT_EQ(::raise(SIGHUP), 0);
  EXPECT_TRUE(dvr::TakeReloadRequest());
}

TEST(TerminalTest, AWriteToAPipeWithoutReaderFailsInsteadOfEndingTheProcess) {
  dvr::IgnoreBrokenPipes();
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  const char byte = 'x';
  EXPECT_EQ(::write(ends[1], &byte, 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(ends[1]);
}

}  // namespace
