// SPDX-License-Identifier: Apache-2.0
// The work loop. Each turn does at most one piece of work (open the port,
// set the transceiver up, read a pending MT message, run a session), then
// sleeps in poll until the line, a directory or the timer has something.
// Idle, with no mailbox checks, nothing wakes it.
#include "work_loop.h"

#include "sbdmodem.h"
#include "svcnotify.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <random>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

constexpr int64_t day_ms = 86400LL * 1000;
// Poll interval while an MO directory cannot be watched.
constexpr int unwatched_poll_ms = 1000;

struct loop_state {
    modem m;
    mo_queue q;
    mo_message mo;
    unique_fd timer;
    std::minstd_rand rng;
    int failures = 0;         // sessions and set-ups failed in a row
    int64_t not_before = 0;   // back-off or hold: no session before (monotonic ms)
    bool waiting_service = false;  // a no-service hold also ends with the service indicator
    int open_failures = 0;
    int64_t reopen_at = 0;
    int64_t next_mailbox = 0;
    long budget_day = -1;
    bool budget_told = false;
    mo_message unknown_mo;  // the message of a session whose reply was lost
    bool unknown_had_mo = false;
};

// The pause after the n-th failure in a row: doubling from the base up to the
// cap, taken at random from its upper half so that boxes do not retry in step.
int64_t backoff_ms(loop_state &s, int failures) {
    int64_t delay = settings.backoff_base;
    for (int i = 1; i < failures && delay < settings.backoff_cap; i++)
        delay *= 2;
    delay = std::min<int64_t>(delay, settings.backoff_cap);
    return std::uniform_int_distribution<int64_t>(delay / 2, delay)(s.rng);
}

void back_off(loop_state &s, const char *why) {
    int64_t delay = backoff_ms(s, ++s.failures);
    s.not_before = now_ms() + delay;
    s.m.state = modem_state::backoff;
    TRACE_AS("work_loop", LOG_WARNING, "%s: next try in %lld ms", why, static_cast<long long>(delay));
}

// A pause the transceiver or the gateway asks for, never longer than the
// back-off cap: a hold that ended early costs one more refused session.
void hold(loop_state &s, long secs, modem_state state, const char *why) {
    secs = std::clamp<long>(secs, 1, std::max(1, settings.backoff_cap / 1000));
    s.failures++;
    s.not_before = now_ms() + secs * 1000;
    s.m.state = state;
    TRACE_AS("work_loop", LOG_WARNING, "%s: no session for %ld s", why, secs);
}

// Today's session budget (UTC days); false when it is spent.
bool budget_allows(loop_state &s) {
    if (settings.budget == 0) {
        s.m.budget_left = -1;
        return true;
    }
    long day = static_cast<long>(time(nullptr) / 86400);
    if (day != s.budget_day) {
        s.budget_day = day;
        s.m.sessions_today = 0;
        s.budget_told = false;
    }
    s.m.budget_left = std::max(0L, settings.budget - s.m.sessions_today);
    return s.m.budget_left > 0;
}

int64_t ms_to_next_day() {
    time_t t = time(nullptr);
    return (static_cast<int64_t>(t / 86400 + 1) * 86400 - t) * 1000;
}

bool work_waiting(loop_state &s) { return s.m.queued_mo > 0 || s.m.ring || s.m.mt_queued > 0; }

void after_session(loop_state &s, session_result result, bool had_mo) {
    modem &m = s.m;
    // The MT message first: nothing may touch the transceiver's buffer before.
    bool mt_read = !m.mt_pending || read_pending_mt(m);
    switch (result) {
    case session_result::sent:
        if (had_mo) {
            mo_queue_done(s.q, s.mo);
            m.sent++;
        }
        if (m.last_mt_status == 2) {
            back_off(s, "mailbox check failed");
            break;
        }
        s.failures = 0;
        s.not_before = 0;
        m.service = 1;  // whatever the indicator said, the gateway answered
        m.state = modem_state::idle;
        break;
    case session_result::rejected:
        mo_queue_reject(s.q, s.mo, "refused by the transceiver");
        break;
    case session_result::failed:
        m.failed_sessions++;
        back_off(s, "session failed");
        break;
    case session_result::no_service:
        m.failed_sessions++;
        m.service = 0;
        s.waiting_service = true;
        hold(s, backoff_ms(s, s.failures + 1) / 1000 + 1, modem_state::no_service, "no network service");
        break;
    case session_result::try_later:
        m.failed_sessions++;
        hold(s, settings.try_later, modem_state::backoff, "the gateway asks to try later");
        break;
    case session_result::traffic_held:
        m.failed_sessions++;
        hold(s, traffic_hold_secs(m), modem_state::backoff, "traffic management period");
        break;
    }
    if (!mt_read && s.not_before <= now_ms())
        back_off(s, "MT message not read");
}

// A session's reply was lost: +SBDS tells whether its MO message went (the
// MOMSN moved on) and whether an MT message came into the buffer. Without
// +SBDS the message is sent again after the back-off.
bool settle_unknown(loop_state &s) {
    modem &m = s.m;
    long mo_before = m.sbds_momsn, mt_before = m.sbds_mtmsn;
    bool mt_waiting = false;
    if (m.has_sbds && !query_sbds(m, mt_waiting)) {
        if (m.has_sbds) {
            back_off(s, "+SBDS did not answer");
            return false;
        }
    }
    m.outcome_unknown = false;
    if (!m.has_sbds)
        return true;
    if (s.unknown_had_mo && mo_before >= 0 && m.sbds_momsn != mo_before) {
        TRACE_AS("work_loop", LOG_NOTICE, "%s/%s reached the gateway (MOMSN %ld) before the reply was lost",
                 s.unknown_mo.dir, s.unknown_mo.name, m.sbds_momsn);
        mo_queue_done(s.q, s.unknown_mo);
        m.sent++;
    }
    if (mt_waiting && m.sbds_mtmsn != mt_before) {
        TRACE_AS("work_loop", LOG_NOTICE, "MT message %ld waits in the transceiver's buffer: read first", m.sbds_mtmsn);
        pending_mt_save(m, m.sbds_mtmsn, -1);
    }
    return true;
}

// One piece of work; true when more may follow at once.
bool step(loop_state &s) {
    modem &m = s.m;
    int64_t now = now_ms();
    if (!m.tty) {
        if (now < s.reopen_at)
            return false;
        if (!tty_open(m)) {
            s.reopen_at = now + backoff_ms(s, ++s.open_failures);
            m.state = modem_state::no_transceiver;
            return false;
        }
        s.open_failures = 0;
    }
    if (now < s.not_before && !(s.waiting_service && m.service == 1))
        return false;
    if (s.waiting_service && m.service == 1) {
        s.waiting_service = false;
        s.not_before = 0;
    }
    if (!m.set_up) {
        m.state = modem_state::starting;
        status_write(m);
        if (!transceiver_setup(m)) {
            if (!m.stop)
                back_off(s, "the transceiver does not answer");
            return false;
        }
        return true;
    }
    if (m.outcome_unknown)
        return settle_unknown(s);
    if (m.mt_pending) {
        if (!read_pending_mt(m)) {
            back_off(s, "MT message not read");
            return false;
        }
        return true;
    }
    bool mailbox_due = settings.mailbox_check > 0 && now >= s.next_mailbox;
    bool have_mo = mo_queue_next(s.q, s.mo);
    if (!have_mo && !m.ring && m.mt_queued <= 0 && !mailbox_due) {
        m.state = modem_state::idle;
        return false;
    }
    if (!budget_allows(s)) {
        if (!s.budget_told)
            TRACE_AS("work_loop", LOG_WARNING, "daily budget of %d sessions spent: MO messages held until the next day",
                     settings.budget);
        s.budget_told = true;
        m.state = modem_state::idle;
        return false;
    }
    session_result result = run_session(m, have_mo ? &s.mo : nullptr);
    if (m.outcome_unknown) {
        s.unknown_had_mo = have_mo;
        if (have_mo)
            s.unknown_mo = s.mo;
    }
    if (settings.mailbox_check > 0)
        s.next_mailbox = now_ms() + settings.mailbox_check * 1000LL;
    if (m.stop)
        return false;
    after_session(s, result, have_mo);
    budget_allows(s);
    return true;
}

// The earliest moment the loop must look again without an event; -1: none.
int64_t next_deadline(loop_state &s) {
    modem &m = s.m;
    int64_t now = now_ms();
    int64_t at = -1;
    // A moment already past did not let the last step work (a spent budget):
    // it wakes nobody.
    auto take = [&at, now](int64_t t) {
        if (t > now)
            at = at < 0 ? t : std::min(at, t);
    };
    if (!m.tty) {
        take(std::max(s.reopen_at, now + 1));
        return at;
    }
    if (!m.set_up || m.mt_pending || work_waiting(s))
        take(s.not_before);
    if (settings.mailbox_check > 0)
        take(std::max(s.next_mailbox, s.not_before));
    if (settings.budget > 0 && s.m.budget_left == 0 && (work_waiting(s) || settings.mailbox_check > 0))
        take(now + std::min(ms_to_next_day(), day_ms));
    return at;
}

void arm_timer(loop_state &s, int64_t at) {
    itimerspec expiry = {};
    if (at >= 0) {
        at = std::max<int64_t>(at, 1);
        expiry.it_value.tv_sec = at / 1000;
        expiry.it_value.tv_nsec = (at % 1000) * 1000000;
    }
    if (timerfd_settime(s.timer.get(), TFD_TIMER_ABSTIME, &expiry, nullptr) != 0)
        DIE("timerfd_settime failed: %m");
}

}  // namespace

int work_loop(int signal_fd) {
    static loop_state s;
    modem &m = s.m;
    m.signal_fd = signal_fd;
    s.rng.seed(static_cast<unsigned>(getpid() ^ now_ms()));
    s.timer.reset(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!s.timer)
        DIE("timerfd_create failed: %m");
    mo_queue_start(s.q);
    pending_mt_load(m);
    // A kill during a session may have left an MT message in the buffer that
    // no record names: +SBDS tells after the first set-up.
    if (!m.mt_pending) {
        m.outcome_unknown = true;
        m.sbds_mtmsn = m.last_stored_mtmsn;
    }
    if (settings.mailbox_check > 0)
        s.next_mailbox = now_ms() + settings.mailbox_check * 1000LL;
    budget_allows(s);

    svc_watchdog &watchdog = svc_process_watchdog();
    int watchdog_id = watchdog.join();
    bool ready_told = false;
    while (!m.stop) {
        watchdog.alive(watchdog_id);
        mo_queue_events(s.q);
        bool had_tty = static_cast<bool>(m.tty);
        bool more = step(s);
        if (had_tty && !m.tty) {
            s.reopen_at = now_ms() + backoff_ms(s, ++s.open_failures);
            m.state = modem_state::no_transceiver;
        }
        // Serving once the port is open and the MO directories watched.
        if (m.tty && !ready_told) {
            svc_ready("%s open", settings.device);
            ready_told = true;
        }
        if (m.stop)
            break;
        m.queued_mo = mo_queue_count(s.q);
        status_write(m);
        if (more)
            continue;
        arm_timer(s, next_deadline(s));
        bool unwatched = s.q.watch.fd() < 0;
        for (int i = 0; i < settings.mo_dir_count; i++)
            unwatched = unwatched || !s.q.watch.watching(i);
        pollfd waits[] = {
            {m.tty ? m.tty.get() : -1, POLLIN, 0},
            {s.q.watch.fd(), POLLIN, 0},
            {s.timer.get(), POLLIN, 0},
            {signal_fd, POLLIN, 0},
        };
        int timeout = unwatched ? unwatched_poll_ms : watchdog.wait_ms();
        if (poll(waits, std::size(waits), timeout) < 0 && errno != EINTR)
            DIE("poll failed: %m");
        if (waits[3].revents)
            stop_requested(m);
        if (waits[2].revents) {
            uint64_t expirations;
            if (read(s.timer.get(), &expirations, sizeof expirations) < 0 && errno != EAGAIN)
                DIE("timerfd read failed: %m");
        }
        if (waits[0].revents)
            drain_line(m);
    }
    tty_close(m, "stopping");
    return exit_ok;
}
