// End signals held back while data that a clean-up reads is being changed.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/exit_guard.h"

namespace {

volatile sig_atomic_t hangups = 0;
void CountHangup(int) {
  hangups = hangups + 1;
}

TEST(DeferEndSignals, SignalWaitsUntilTheOutermostHoldEnds) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = CountHangup;
  ASSERT_EQ(sigaction(SIGHUP, &sa, &old), 0);
  hangups = 0;
  {
    platform::DeferEndSignals outer;
    {
      platform::DeferEndSignals inner;
      // raise() in a single-threaded process delivers an unblocked signal before it returns, so a
      // count still at 0 on the next line means the signal was held back, not merely late.
      raise(SIGHUP);
      EXPECT_EQ(hangups, 0);
    }
    EXPECT_EQ(hangups, 0) << "the inner hold ending must not let it through";
  }
  EXPECT_EQ(hangups, 1);
  raise(SIGHUP);
  EXPECT_EQ(hangups, 2) << "nothing held back any more";
  // Puts back the earlier handler for later tests.
  sigaction(SIGHUP, &old, nullptr);
}

}  // namespace
