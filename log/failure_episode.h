// SPDX-License-Identifier: Apache-2.0
// Paces a loop through a failure that repeats at once, such as a receive or
// accept error that does not go away: only the first failure of an episode
// is reported, and every failure is followed by a pause that doubles from
// 10 ms up to one second, so that the loop neither floods its log nor takes a
// whole core, yet picks up again soon once the cause is gone.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

class failure_episode {
  public:
    // After a failure: true when it opens an episode (the one to report).
    bool failed() { return ++failures_ == 1; }
    // Waits before the next try.
    void pause() const { std::this_thread::sleep_for(pause_length()); }
    std::chrono::milliseconds pause_length() const {
        constexpr unsigned longest_doubling = 7;  // 10 ms << 7 passes a second
        unsigned doublings = std::min(failures_ > 0 ? failures_ - 1 : 0, longest_doubling);
        return std::min(std::chrono::milliseconds(10 << doublings), std::chrono::milliseconds(1000));
    }
    // After a success: the failure count of the episode it ends (0: none).
    unsigned ended() { return std::exchange(failures_, 0); }

  private:
    unsigned failures_ = 0;
};
