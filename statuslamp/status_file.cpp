// SPDX-License-Identifier: Apache-2.0
#include "status_file.h"

#include "unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char status_path[] = "/tmp/kst.status";
constexpr char temp_path[] = "/tmp/kst.status.tmp";

void report_failure(const char *call, const char *path) {
    fprintf(stderr, "%s(%s): %s\n", call, path, strerror(errno));
}

}  // namespace

void format_hex(std::span<const uint8_t> datagram, char *text, size_t size) {
    size_t length = 0;
    for (uint8_t byte : datagram)
        length += static_cast<size_t>(snprintf(text + length, size - length, "%2.2X,", byte));
    // Drop the last comma; an empty datagram gives the empty text.
    text[length > 0 ? length - 1 : 0] = '\0';
}

void print_status(FILE *file, const char *hex, const lamp_status &status, const lamp_report &report,
                  const char *statistics) {
    fprintf(file, "Data=%s\n", hex);
    fprintf(file, "Signal=%u\n", static_cast<unsigned>(status.signal_level));
    fprintf(file, "Status=%s\n", report.status);
    fprintf(file, "Error=%s\n", report.error);
    fprintf(file, "CMS Error=%s\n", report.cms);
    fprintf(file, "CMS Error Code=%d\n", status.cms_error);
    fprintf(file, "SIM Error=%s\n", report.sim);
    fprintf(file, "Call Error=%s\n", report.call);
    fprintf(file, "Statistics=%s\n", statistics);
}

void write_status_file(const char *hex, const lamp_status &status, const lamp_report &report,
                       const char *statistics) {
    // /tmp is shared with everyone: remove whatever sits under the temporary
    // name, then create it afresh so that a planted link or file can't
    // redirect the write.
    if (unlink(temp_path) != 0 && errno != ENOENT)
        report_failure("unlink", temp_path);
    unique_fd fd(open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        report_failure("open", temp_path);
        return;
    }
    FILE *file = fdopen(fd.get(), "w");
    if (file == nullptr) {
        report_failure("fdopen", temp_path);
        return;
    }
    fd.release();
    print_status(file, hex, status, report, statistics);
    bool written = !ferror(file);
    if (fclose(file) != 0 || !written) {
        // Never publish a cut-off file.
        report_failure("write", temp_path);
        unlink(temp_path);
        return;
    }
    if (rename(temp_path, status_path) != 0)
        report_failure("rename", temp_path);
}
