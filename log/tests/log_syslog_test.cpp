// SPDX-License-Identifier: Apache-2.0
// The system-log path of trace records, seen as a program's records reach
// /dev/log inside the test sandbox.
#include "testkit.h"

#include <syslog.h>

using namespace testkit;

class LogSyslog : public SandboxTest {};

TEST_F(LogSyslog, RecordsReachTheSystemLogWithIdentityPidAndLevel) {
    auto probe = std::make_unique<Process>(helper_path("log_probe"),
                                           std::vector<std::string>{"8", "8", "dump line", "3", "100%s%n", "9", "hidden"});
    ASSERT_EQ(probe->wait_exit(), 0);
    ASSERT_TRUE(probe->wait_output_closed());
    EXPECT_EQ(probe->err(), "main: dump line\nmain: 100%s%n\n");

    auto dumped = wait_for_syslog("dump line");
    auto error = wait_for_syslog("100%");
    ASSERT_TRUE(dumped && error);
    EXPECT_EQ(dumped->message, "main: dump line");
    EXPECT_EQ(dumped->severity, LOG_DEBUG);  // level 8 goes out as LOG_DEBUG
    EXPECT_EQ(dumped->facility, LOG_USER);
    EXPECT_EQ(dumped->ident, "logprobe");
    EXPECT_EQ(dumped->pid, probe->pid());
    EXPECT_EQ(error->message, "main: 100%s%n");  // never taken as a format
    EXPECT_EQ(error->severity, LOG_ERR);
    EXPECT_EQ(syslog_records().size(), 2u);
}

TEST_F(LogSyslog, FilteredRecordsStayOutOfTheSystemLog) {
    auto result = run_command({helper_path("log_probe"), "5", "6", "info", "5", "notice"});
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "main: notice\n");
    ASSERT_TRUE(wait_for_syslog("notice"));
    EXPECT_EQ(syslog_records().size(), 1u);
}

// Under the service manager standard error is the journal, and so is the
// system log: each record goes there once, with its priority in front.
TEST_F(LogSyslog, UnderTheJournalEachRecordGoesThereOnceWithItsPriority) {
    struct Row {
        const char *stream;  // shell text for JOURNAL_STREAM
        const char *err;
        size_t syslog_records;
    };
    const Row rows[] = {
        {"$(stat -L -c %d:%i /proc/self/fd/2)", "<7>main: dump line\n<3>main: 100%s%n\n<5>main: ends\n", 0},
        {"1:1", "main: dump line\nmain: 100%s%n\nmain: ends\n\n", 3},  // another stream's journal
    };
    for (const Row &row : rows) {
        clear_syslog();
        std::string script = std::string("JOURNAL_STREAM=") + row.stream + " exec \"$0\" \"$@\"";
        auto result = run_command(
            {"sh", "-c", script, helper_path("log_probe"), "8", "8", "dump line", "3", "100%s%n", "5", "ends\n"});
        ASSERT_EQ(result.status, 0);
        EXPECT_EQ(result.err, row.err) << row.stream;
        if (row.syslog_records > 0) {
            EXPECT_TRUE(wait_for_syslog("ends"));
        }
        EXPECT_EQ(syslog_records().size(), row.syslog_records) << row.stream;
    }
}
