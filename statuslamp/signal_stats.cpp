// SPDX-License-Identifier: Apache-2.0
// The counters are shared with the SIGUSR1 handler, which runs on the same
// thread. The semaphore keeps an increment and a reset apart; SIGUSR1 is
// blocked while the loop holds it, so the handler never waits on a
// semaphore that the code it interrupted holds.
#include "signal_stats.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <semaphore.h>

namespace {

int32_t signal_stats[7];
sem_t signal_stats_lock;
char statistics_text[100] = "[255:0,0:0,1:0,2:0,3:0,4:0,5:0]";

void take_lock() {
    while (sem_wait(&signal_stats_lock) != 0 && errno == EINTR) {
    }
}

void on_sigusr1(int) {
    int saved_errno = errno;
    signal_stats_reset();
    errno = saved_errno;
}

// Keeps SIGUSR1 away for the life of the object.
class sigusr1_blocked {
  public:
    sigusr1_blocked() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGUSR1);
        sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~sigusr1_blocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    sigusr1_blocked(const sigusr1_blocked &) = delete;
    sigusr1_blocked &operator=(const sigusr1_blocked &) = delete;

  private:
    sigset_t saved_;
};

}  // namespace

bool signal_stats_init() {
    sem_init(&signal_stats_lock, 0, 1);
    struct sigaction action = {};
    action.sa_handler = on_sigusr1;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: an interrupted receive returns and the loop waits anew.
    return sigaction(SIGUSR1, &action, nullptr) == 0;
}

void signal_stats_count(int slot) {
    sigusr1_blocked blocked;
    take_lock();
    signal_stats[slot]++;
    // Formatted under the lock too, so that a reset never shows half done.
    snprintf(statistics_text, sizeof statistics_text, "[255:%d,0:%d,1:%d,2:%d,3:%d,4:%d,5:%d]",
             signal_stats[6], signal_stats[0], signal_stats[1], signal_stats[2], signal_stats[3],
             signal_stats[4], signal_stats[5]);
    sem_post(&signal_stats_lock);
}

void signal_stats_reset() {
    take_lock();
    for (int32_t &counter : signal_stats)
        counter = 0;
    sem_post(&signal_stats_lock);
}

const char *signal_stats_text() { return statistics_text; }
