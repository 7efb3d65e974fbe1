#pragma once
// What the tests of the run controller share: the run layout helpers
// (run_layout_support.h) and a test with a run layout of its own.

#include <gtest/gtest.h>

#include "../run_layout_support.h"
#include "services/execution_host.h"
#include "test_support.h"

namespace quorvel::testing {

// A test with a run layout of its own and the private environment in it.
class RunLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_test_layout(layout, tmp.path());
    ASSERT_EQ(make_test_venv(layout), 0);
  }

  TempDir tmp;
  RunLayout layout;
  ExecutionHost host;
};

}  // namespace quorvel::testing
