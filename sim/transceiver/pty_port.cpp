// SPDX-License-Identifier: Apache-2.0
// Pseudo-terminals standing in for the transceivers' serial ports.
#include "pty_port.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

int failed(const char *call, const std::string &object) {
    // Saved first, since fprintf may change errno before it is returned.
    int err = errno;
    fprintf(stderr, "sim-transceiver: %s(\"%s\"): %s\n", call, object.c_str(), strerror(err));
    return err;
}

}  // namespace

// Works on local descriptors and hands them to `port` only when every step has succeeded; an early
// return closes them and leaves the port's descriptors as they were.
int pty_plug(PtyPort &port) {
    unique_fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master)
        return failed("posix_openpt", port.path);
    if (grantpt(master.get()) != 0 || unlockpt(master.get()) != 0)
        return failed("unlockpt", port.path);
    int flags = fcntl(master.get(), F_GETFL);
    // The poll loop serves all units in one thread, so no read or write here may block.
    if (flags < 0 || fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return failed("fcntl", port.path);
    char name[64];
    if (ptsname_r(master.get(), name, sizeof name) != 0)
        return failed("ptsname_r", port.path);
    unique_fd slave(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave)
        return failed("open", name);
    termios tio;
    if (tcgetattr(slave.get(), &tio) != 0)
        return failed("tcgetattr", name);
    // Raw mode turns off echo, line buffering and newline translation, which would alter the bytes
    // between simulator and driver.
    cfmakeraw(&tio);
    if (tcsetattr(slave.get(), TCSANOW, &tio) != 0)
        return failed("tcsetattr", name);
    std::string tmp = port.path + ".tmp";
    // Clears a leftover temporary name, because symlink fails on an existing one. The rename then
    // replaces PATH in a single step.
    unlink(tmp.c_str());
    if (symlink(name, tmp.c_str()) != 0)
        return failed("symlink", tmp);
    if (rename(tmp.c_str(), port.path.c_str()) != 0) {
        int err = failed("rename", port.path);
        unlink(tmp.c_str());
        return err;
    }
    port.master = std::move(master);
    port.slave = std::move(slave);
    return 0;
}

// Does nothing for a port that is not plugged, so it can be called after a partial start.
void pty_unplug(PtyPort &port) {
    if (!port.master)
        return;
    if (unlink(port.path.c_str()) != 0 && errno != ENOENT)
        failed("unlink", port.path);
    port.master.reset();
    port.slave.reset();
}
