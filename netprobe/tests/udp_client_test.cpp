// SPDX-License-Identifier: Apache-2.0
// The file test against netprobe's own echo server.
#include "records.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace testkit;
using netprobe_test::has_in_order;

namespace {

// Runs netprobe's udp-client as its own process and judges it by exit status, by the files it
// leaves in /tmp/out and by its records on standard error. In the first fixture an echo server is
// bound to port 7100 before the test body starts; a test then fills /tmp/in, runs the client to
// its end and looks at the results. The second fixture starts no server, since its runs end before
// anything is sent.
std::string pattern(size_t size) {
    std::string data;
    for (size_t i = 0; i < size; i++)
        data.push_back(static_cast<char>('a' + i % 26));
    return data;
}

// Rounds up to whole pages, the form in which the client is expected to log its buffer sizes; an
// exact multiple stays as it is. With 4096-byte pages, 2048 gives 6143 / 4096 * 4096 = 4096 and
// 10000 gives 14095 / 4096 * 4096 = 12288.
size_t page_rounded(size_t size) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

}  // namespace

class NetprobeFileClient : public SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        ASSERT_EQ(mkdir("/tmp/in", 0755), 0);
        ASSERT_EQ(mkdir("/tmp/out", 0755), 0);
        echo_ = start("netprobe", {"-l", "7", "-P", "7100", "udp-server"});
        // The client waits for a reply without time limit, so a datagram sent before the server is
        // bound could hang the test. A failure here also keeps the test body from running.
        ASSERT_TRUE(wait_udp_bound(7100)) << echo_->err();
    }

    // Sends /tmp/in to the echo server, saving replies in /tmp/out; replies
    // reach the receiving socket, which shares the local port.
    RunResult run_client(const std::string &level) {
        return run("netprobe", {"--rhost=localhost", "-p", "7100", "-P", "7101", "-r", "-i", "/tmp/in", "-o",
                                "/tmp/out", "-l", level, "udp-client"});
    }

    std::unique_ptr<Process> echo_;
};

TEST_F(NetprobeFileClient, SendsRegularFilesInOrderAndSavesTheReplies) {
    const std::string big = pattern(10000);
    // Created before the lower number, so the order checked below comes from sorting by name and
    // not from creation.
    write_file("/tmp/in/0000000002.sbd", big);
    ASSERT_EQ(mkdir("/tmp/in/old", 0755), 0);
    write_file("/tmp/in/0000000001.sbd", "0123456789");

    RunResult r = run_client("7");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(list_dir("/tmp/out"), (std::vector<std::string>{"0000000001.sbd", "0000000002.sbd"}));
    EXPECT_EQ(read_file("/tmp/out/0000000001.sbd"), "0123456789");
    EXPECT_EQ(read_file("/tmp/out/0000000002.sbd"), big);
    EXPECT_EQ(read_file("/tmp/in/0000000001.sbd"), "0123456789");  // inputs stay

    // The bind line stands twice because each search starts after the previous match, so both
    // sockets must have reported. Ten bytes fit the first buffer and 10000 do not, so the growth
    // falls between the two exchanges. The directory comes last because digits sort before
    // letters.
    const std::vector<std::string> expected = {
        "init_addr: localhost not an IP address, looking up host",
        "bind_a_socket: udp-client bound to 0.0.0.0:7101",
        "bind_a_socket: udp-client bound to 0.0.0.0:7101",
        "udp_client: Sending /tmp/in/0000000001.sbd (10 bytes) to 127.0.0.1:7100",
        "udp_client: sent 10 bytes",
        "udp_client: got 10 bytes",
        "udp_client: reallocating buffer: " + std::to_string(page_rounded(2048)) + " --> 10000",
        "udp_client: new buffer size " + std::to_string(page_rounded(10000)),
        "udp_client: Sending /tmp/in/0000000002.sbd (10000 bytes) to 127.0.0.1:7100",
        "udp_client: sent 10000 bytes",
        "udp_client: got 10000 bytes",
        "udp_client: /tmp/in/old not a regular file, skipping.",
    };
    EXPECT_TRUE(has_in_order(r.err, expected));
    // Searched for as a piece of text because the descriptor number after it is not fixed.
    EXPECT_NE(r.err.find("udp_client: Waiting for data from 0.0.0.0:7101 (fd="), std::string::npos);
}

TEST_F(NetprobeFileClient, ExistingOutputFileEndsTheRunAfterTheExchange) {
    write_file("/tmp/in/0000000001.sbd", "0123456789");
    // Ten bytes like the first file, so sending it would log the same line again and rfind below
    // would land further on than find.
    write_file("/tmp/in/0000000002.sbd", "never sent");
    write_file("/tmp/out/0000000001.sbd", "older reply");

    RunResult r = run_client("6");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_in_order(r.err, {"udp_client: got 10 bytes",
                                     "udp_client: open failed for /tmp/out/0000000001.sbd: File exists: File exists"}));
    // The run ends there: the second file is never sent.
    EXPECT_EQ(r.err.find("udp_client: sent 10 bytes"), r.err.rfind("udp_client: sent "));
    EXPECT_EQ(read_file("/tmp/out/0000000001.sbd"), "older reply");
    EXPECT_EQ(list_dir("/tmp/out"), std::vector<std::string>{"0000000001.sbd"});
}

// A FIFO in the input directory is skipped like any other non-regular file
// instead of blocking the client in open.
TEST_F(NetprobeFileClient, FifoIsSkippedWithoutWaiting) {
    // Sorts before the regular file, so the client has to get past it to reach the exchange.
    ASSERT_EQ(mkfifo("/tmp/in/0000000001.sbd", 0644), 0);
    write_file("/tmp/in/0000000002.sbd", "after the fifo");

    RunResult r = run_client("7");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_in_order(r.err, {"udp_client: /tmp/in/0000000001.sbd not a regular file, skipping.",
                                     "udp_client: got 14 bytes"}));
    EXPECT_EQ(list_dir("/tmp/out"), std::vector<std::string>{"0000000002.sbd"});
    EXPECT_EQ(read_file("/tmp/out/0000000002.sbd"), "after the fifo");
}

class NetprobeClientSockets : public SandboxTest {};

// Both sockets take the local port: the second bind needs SO_REUSEADDR.
TEST_F(NetprobeClientSockets, SecondBindOfTheLocalPortNeedsReuseAddr) {
    RunResult r = run("netprobe", {"-P", "11101", "-i", "/tmp/none", "udp-client"});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = netprobe_test::records(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("bind_a_socket: udp-client: bind(")) << r.err;
    EXPECT_TRUE(lines.back().ends_with(", {0.0.0.0:11101}): Address already in use")) << r.err;

    // With -r both binds succeed and the run goes on to the missing input
    // directory, which ends it with status 0.
    r = run("netprobe", {"-r", "-P", "11101", "-i", "/tmp/none", "udp-client"});
    EXPECT_EQ(r.status, 0);
    lines = netprobe_test::records(r.err);
    // Guards the index below: with fewer than two lines, size() - 2 would wrap around or miss the
    // record.
    ASSERT_GE(lines.size(), 2u);
    // The scandir message carries a newline of its own besides the one that ends the record, so an
    // empty line follows and the message is last but one.
    EXPECT_EQ(lines[lines.size() - 2], "udp_client: scandir failed on /tmp/none: No such file or directory");
    EXPECT_EQ(lines.back(), "");
}
