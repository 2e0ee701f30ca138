// The scanner's queue of candidate levels against a std::deque, over a long random run
// of the operations the scanner makes (new candidates at the back, the newest dropped,
// stale ones taken from the front or from the middle), long enough to pass the point
// where the queue compacts the room before its front.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>

#include "yaml/yaml_scanner.hpp"

namespace crdforge {
namespace {

TEST(LevelQueue, AgreesWithADeque) {
  std::mt19937 random(7);
  LevelQueue queue;
  std::deque<size_t> want;
  size_t next = 0;
  for (int step = 0; step < 200000; ++step) {
    // Phases that grow the queue and phases that empty it.
    unsigned op = random() % 8;
    bool growing = (step / 5000) % 2 == 0;
    if (want.empty() || op < (growing ? 5u : 2u)) {
      want.push_back(next);
      queue.push_back(next);
      next = (next + 1) % 10000;
    } else if (op < 6) {
      want.pop_front();
      queue.pop_front();
    } else if (op == 6) {
      want.pop_back();
      queue.pop_back();
    } else {
      size_t level = want[random() % want.size()];
      want.erase(std::find(want.begin(), want.end(), level));
      queue.erase(level);
    }
    ASSERT_EQ(queue.empty(), want.empty()) << "step " << step;
    if (!want.empty()) {
      ASSERT_EQ(queue.front(), want.front()) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace crdforge
