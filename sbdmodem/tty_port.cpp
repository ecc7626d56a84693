// SPDX-License-Identifier: Apache-2.0
// The transceiver's serial port: locked, opened raw 8N1 at the set speed,
// closed with its lock when it fails.
#include "port_lock.h"
#include "sbdmodem.h"

#include <cerrno>
#include <fcntl.h>
#include <termios.h>

namespace {

struct baud_speed {
    int baud;
    speed_t speed;
};
constexpr baud_speed speeds[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800},
};

// Only an exact match in the table counts; on false, `out` is left unset, so the caller must not
// use it.
bool speed_of(int baud, speed_t &out) {
    for (const auto &s : speeds)
        if (s.baud == baud) {
            out = s.speed;
            return true;
        }
    return false;
}

bool make_raw(int fd) {
    termios t;
    if (tcgetattr(fd, &t) != 0) {
        TRACE_AS("tty_open", LOG_ERR, "tcgetattr(\"%s\") failed: %m", settings.device);
        return false;
    }
    cfmakeraw(&t);
    // cfmakeraw leaves stop bits and hardware flow control alone, so what an earlier user of the
    // port set is cleared here before our own choice goes in.
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    if (settings.rtscts)
        t.c_cflag |= CRTSCTS;
    speed_t speed;
    if (!speed_of(settings.baud, speed)) {
        TRACE_AS("tty_open", LOG_ERR, "no speed %d for %s", settings.baud, settings.device);
        return false;
    }
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    // With VMIN at 1, a non-blocking read of an idle line fails with EAGAIN instead of returning
    // 0, which would look like a hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        TRACE_AS("tty_open", LOG_ERR, "tcsetattr(\"%s\") failed: %m", settings.device);
        return false;
    }
    // Bytes that came in before the new speed took effect are noise, so they are dropped.
    tcflush(fd, TCIOFLUSH);
    return true;
}

}  // namespace

// The lock is taken before the open, and each failure after it gives the lock back: directly when
// open fails, through tty_close once m.tty owns the descriptor.
bool tty_open(modem &m) {
    if (!port_lock(settings.device))
        return false;
    int fd = open(settings.device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        TRACE(LOG_WARNING, "open(\"%s\") failed: %m", settings.device);
        port_unlock();
        return false;
    }
    m.tty.reset(fd);
    if (!make_raw(fd)) {
        tty_close(m, "cannot be set up");
        return false;
    }
    m.reader.reset();
    m.set_up = false;
    TRACE(LOG_NOTICE, "%s open at %d baud, flow control %s", settings.device, settings.baud,
          settings.rtscts ? "rtscts" : "none");
    return true;
}

void tty_close(modem &m, const char *why) {
    if (!m.tty)
        return;
    TRACE(LOG_WARNING, "%s closed: %s", settings.device, why);
    // The descriptor goes before the lock, so that no other holder of the lock meets a port still
    // open here.
    m.tty.reset();
    m.reader.reset();
    m.set_up = false;
    port_unlock();
}
