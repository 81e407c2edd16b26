// A fixture for console tests with standard output redirected: a fresh console on a
// fake clock, output going to the test layer's captured standard output.
#pragma once

#include <gtest/gtest.h>

#include "platform/layer.h"
#include "services/console.h"
#include "support/fake_clock_os.h"

namespace vorak::testing {

class RedirectedConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services::resetConsoleForTesting();
    services::startConsole();
    services::setOutputRedirected(true);
  }
  void TearDown() override { services::resetConsoleForTesting(); }

  FakeClockOs system;
};

}  // namespace vorak::testing
