// SPDX-License-Identifier: Apache-2.0
// The receivers in this process, fed real datagrams on their ports inside the
// sandbox: frame layer, guarded printer calls, status records, caller ID.
#include "capture.h"
#include "kelvane_dpl.h"
#include "testkit.h"
#include "udp_display.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace testkit;

namespace {

// Records "DIR|MESSAGE|RAW" per frame line, and the time texts; throws an
// integer after recording when asked to.
struct RecordingPrinter : DPLFramePrinter, UDPFramePrinter {
    std::vector<std::string> lines;
    std::vector<std::string> times;
    std::vector<StatusRecord> records;
    std::vector<unsigned> slots;
    bool refuse = false;

    void printFrame(const char *address, const char *time, const char *direction, const char *message,
                    const char *raw) override {
        EXPECT_STREQ(address, "127.0.0.1");
        lines.push_back(std::string(direction) + "|" + message + "|" + raw);
        times.push_back(time);
        // Throws only after recording, so a test can still count the lines that were refused.
        if (refuse)
            throw 7;
    }
    void printStatus(const char *address, unsigned slot, const StatusRecord *record) override {
        EXPECT_STREQ(address, "127.0.0.1");
        slots.push_back(slot);
        // Keeps a copy of the record, so a later datagram cannot change what an earlier one left
        // here.
        records.push_back(*record);
        if (refuse)
            throw 7;
    }
};

// Runs the receivers on the test's own thread: each datagram is sent over loopback and then taken
// with a direct receive() call, so its results are in the printer when feed returns.
class Receivers : public SandboxTest {
  protected:
    // Sends `data` to the port and lets the receiver take it.
    void feed(Kelvane &receiver, uint16_t port, const std::string &data) {
        // One send is paired with one receive(); a second receive() would find no datagram
        // waiting.
        sender->send_to("127.0.0.1", port, data);
        receiver.receive();
    }
    void feed_dpl(const std::string &hex) { feed(dplReceiver, dpl::port, from_hex(hex)); }

    void SetUp() override {
        // Has to come first: a socket belongs to the network namespace it is created in, so both
        // sockets are opened after the sandbox is set up.
        SandboxTest::SetUp();
        sender = std::make_unique<UdpSocket>();  // in this case's network namespace
        dplReceiver.open();
    }

    RecordingPrinter printer;
    // Holds a pointer to printer, which is declared before it and therefore outlives it.
    KelvaneDPL dplReceiver{&printer};
    std::unique_ptr<UdpSocket> sender;
};

// Length 5 plus 4 gives 9 bytes, the shortest primitive decoded here; the same bytes with the last
// one cut off print nothing.
const std::string init = "81 05 00 A7 12 00 00 00 00";
const std::string initRaw = "81,05,00,A7,12,00,00,00,00";

struct FrameCase {
    std::string datagram;
    std::vector<std::string> lines;
};

TEST_F(Receivers, FrameLayer) {
    // An ACK or NACK after a primitive repeats its line with "ACK" or "NACK" added to the message
    // and 06 or 15 joined to the raw text without a comma. F5, F6 and F7 with their two bytes
    // reach the printer with nothing, and the next frame is still read. An unknown frame byte such
    // as F9 ends the datagram, so the frame behind it is lost.
    const FrameCase cases[] = {
        {"F1", {}},
        {"F1 06", {"RX0|ACK|06"}},
        {"F2 15 F5 01 02", {"TX0|NACK|15"}},
        {"F2 15 F6 01 02 F4 41", {"TX0|NACK|15", "TX1|A|41"}},
        {"F1 " + init + " 06",
         {"RX0|INIT message for my IP|" + initRaw, "RX0|INIT message for my IPACK|" + initRaw + "06"}},
        {"F2 " + init + " 15 F3 42", {"TX0|INIT message for my IP|" + initRaw,
                                       "TX0|INIT message for my IPNACK|" + initRaw + "15", "RX1|B|42"}},
        {"F1 " + init + " F3 41", {"RX0|INIT message for my IP|" + initRaw}},
        {"F3 41 F4 42", {"RX1|A|41", "TX1|B|42"}},
        {"F3 00", {"RX1||00"}},
        {"F3", {}},
        {"F5 12", {}},
        {"F7 01 02 F3 43", {"RX1|C|43"}},
        {"F0 06", {}},
        {"F8 06", {}},
        {"F1 06 F1 06", {"RX0|ACK|06", "RX0|ACK|06"}},
        {"F1 06 F9 F1 06", {"RX0|ACK|06"}},
        {"F1 81 05 00 A7 12 00 00 00", {}},  // 8 bytes: not decoded, datagram ends
        // a length running past the datagram: one line, then the datagram ends
        {"F1 81 FF 00 A7 12 00 00 00 00 06 F1 06", {"RX0|INIT message for my IP|81,FF,00,A7,12,00,00,00,00,06,F1,06"}},
    };
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.datagram);
        // Printer and receiver are shared by all cases, so a datagram cut short, such as a lone
        // F1, must also leave nothing behind that changes the next case.
        printer.lines.clear();
        feed_dpl(c.datagram);
        EXPECT_EQ(printer.lines, c.lines);
    }
}

TEST_F(Receivers, PrimitiveAndItsAckShareTheTimeText) {
    feed_dpl("F1 " + init + " 06 F3 41");
    // The primitive, its ACK and the RX1 line. The third time may or may not equal the first two,
    // so only its form is checked.
    ASSERT_EQ(printer.times.size(), 3u);
    EXPECT_EQ(printer.times[0], printer.times[1]);
    for (const std::string &time : printer.times)
        EXPECT_TRUE(std::regex_match(time, std::regex("[0-9]+\\.[0-9]{6}"))) << time;
}

TEST_F(Receivers, RefusedLinesAreDroppedAndProcessingGoesOn) {
    printer.refuse = true;
    feed_dpl("F1 06 F1 " + init + " 06 F3 41");
    // All four lines were attempted: the ACK, the primitive, the primitive with its ACK, and the
    // RX1 line. A throw that stopped the frame loop would leave fewer.
    EXPECT_EQ(printer.lines.size(), 4u);

    UdpDisplay display(&printer);
    display.open();
    // The first byte is the slot, so 50 zero bytes address slot 0 and 50 ones slot 1. Seeing slot
    // 1 shows that the display still works after the first throw.
    feed(display, 10000, std::string(50, '\0'));
    feed(display, 10000, std::string(50, '\1'));
    EXPECT_EQ(printer.slots, (std::vector<unsigned>{0, 1}));
}

TEST_F(Receivers, UnknownAndCallerIdPrimitivesDumpTheDatagram) {
    std::string unknown = "F1 81 05 00 15 02 00 00 00 00 06";
    std::string dump = stderr_of([&] { feed_dpl(unknown); });
    EXPECT_EQ(printer.lines, (std::vector<std::string>{"RX0|Unknown primitive 0x02|81,05,00,15,02,00,00,00,00",
                                                       "RX0|Unknown primitive 0x02ACK|81,05,00,15,02,00,00,00,0006"}));
    EXPECT_EQ(dump.substr(0, 22), "f1810500 15020000 0000");
    // The datagram has 11 bytes and a dump line holds 32; a short line is padded up to its closing
    // bar. The size also shows a single dump, although two lines were printed.
    EXPECT_EQ(dump.size(), 108u);  // one 106-character line, its line end, and "\n"

    dump = stderr_of([&] { feed_dpl("F1 81 07 00 A8 48 00 00 00 00 41 00"); });
    EXPECT_EQ(dump.substr(0, 24), "f1810700 a8480000 000041");
    // A caller ID has no message text; its digits appear in the raw bytes alone.
    EXPECT_EQ(printer.lines.back(), "RX0||81,07,00,A8,48,00,00,00,00,41,00");

    printer.lines.clear();
    dump = stderr_of([&] { feed_dpl("F1 " + init); });
    // A known primitive that is no caller ID leaves standard error empty.
    EXPECT_EQ(dump, "");
}

struct CallerIdCase {
    std::string datagram;
    // No value means that no file may appear; an empty string means that an empty file must.
    std::optional<std::string> published;
};

TEST_F(Receivers, PublishesCallerId) {
    // The text runs from byte 10 of the datagram to the first zero byte or the datagram's end. In
    // the 556 case the primitive is 8 + 4 = 12 bytes long, yet the 06 after it is published too,
    // as no zero comes before it. In the last case the extra F1 06 moves the primitive back by
    // two, so byte 10 is its eighth byte, 37.
    const CallerIdCase cases[] = {
        {"F1 81 05 00 A8 48 00 00 00 00", std::nullopt},  // 10 bytes: nothing
        {"F1 81 06 00 A8 48 00 00 00 00 41", "A"},
        {"F1 81 0B 00 A8 48 00 00 00 00 31 32 33 34 00 35", "1234"},
        {"F1 81 06 00 A8 48 00 00 00 00 00", ""},
        {"F1 81 08 00 A8 48 00 00 00 00 35 35 36 06", "556\x06"},  // runs to the datagram's end
        {"F1 06 F1 81 08 00 A8 48 00 00 37 38 35 36 00", "7856"},  // offset 10, whatever frame it is in
    };
    for (const CallerIdCase &c : cases) {
        SCOPED_TRACE(c.datagram);
        // A file left by the case before would hide that this one published nothing.
        unlink("/tmp/callerid");
        stderr_of([&] { feed_dpl(c.datagram); });
        EXPECT_EQ(file_exists("/tmp/callerid"), c.published.has_value());
        if (c.published) {
            EXPECT_EQ(read_file("/tmp/callerid"), *c.published);
        }
        EXPECT_FALSE(file_exists("/tmp/callerid.tmp"));
    }
}

TEST_F(Receivers, CallerIdWriteIsNotRedirected) {
    const std::string callerId = "F1 81 07 00 A8 48 00 00 00 00 39 39 00";
    // Fixes the mode checked below: 0644 under mask 022 stays 0644, while a stricter inherited
    // mask would clear bits.
    umask(022);
    write_file("/tmp/victim", "keep");
    // Both the temporary and the final name point at the victim, so a write through either link
    // would change its "keep".
    ASSERT_EQ(symlink("/tmp/victim", "/tmp/callerid.tmp"), 0);
    ASSERT_EQ(symlink("/tmp/victim", "/tmp/callerid"), 0);
    stderr_of([&] { feed_dpl(callerId); });
    EXPECT_EQ(read_file("/tmp/victim"), "keep");
    struct stat published;
    // lstat looks at the name itself; stat would follow a remaining link and report the victim, a
    // regular file as well.
    ASSERT_EQ(lstat("/tmp/callerid", &published), 0);
    EXPECT_TRUE(S_ISREG(published.st_mode));
    EXPECT_EQ(published.st_mode & 0777, 0644u);
    EXPECT_EQ(read_file("/tmp/callerid"), "99");

    // A temporary name that cannot be taken: reported, old file kept.
    ASSERT_EQ(mkdir("/tmp/callerid.tmp", 0755), 0);
    std::string err = stderr_of([&] { feed_dpl("F1 81 07 00 A8 48 00 00 00 00 31 31 00"); });
    // Searched for rather than compared whole, because the datagram dump goes to standard error as
    // well.
    EXPECT_NE(err.find("open(\"/tmp/callerid.tmp\", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644): File exists\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(read_file("/tmp/callerid"), "99");
}

// A status datagram: slot, link, signal, call state, then the two texts.
std::string status(int slot, int link, int signal, int state, std::string text1, std::string text2) {
    // The first text fills bytes 4 to 17 and the second bytes 18 to 49, 50 bytes in all.
    text1.resize(14, '\0');
    text2.resize(32, '\0');
    return bytes({slot, link, signal, state}) + text1 + text2;
}

TEST_F(Receivers, StatusRecords) {
    UdpDisplay display(&printer);
    display.open();

    feed(display, 10000, status(3, 1, 4, 4, "abc", ""));
    feed(display, 10000, status(8, 1, 4, 4, "x", "y"));
    feed(display, 10000, status(255, 1, 4, 4, "x", "y"));
    // Full texts: bytes 17 and 49 never show; bytes after 49 are ignored.
    feed(display, 10000, status(7, 0, 10, 9, std::string(14, 'a'), std::string(32, 'b')) + "trailing");
    feed(display, 10000, status(3, 2, 0, 10, "second", "x"));
    // Comes after a full datagram with state 10 and the text "second", so the zeros expected below
    // also show that no old bytes are left in the record.
    feed(display, 10000, bytes({5, 1, 2}));  // short: missing bytes read as 0

    // Slots 8 and 255 are out of range and leave no entry. The indexes into records below rely on
    // this order, hence the assert.
    ASSERT_EQ(printer.slots, (std::vector<unsigned>{3, 7, 3, 5}));
    const StatusRecord &full = printer.records[1];
    EXPECT_EQ(full.link, 0);
    EXPECT_EQ(full.signal, 10);
    EXPECT_EQ(full.callState, 9);
    // The 14-byte field was sent full, and its last byte is given up to the terminator: 13 letters
    // remain, and 31 of the 32 in the second text.
    EXPECT_EQ(std::string(full.text1), std::string(13, 'a'));
    EXPECT_EQ(std::string(full.text2), std::string(31, 'b'));
    EXPECT_EQ(std::string(printer.records[2].text1), "second");
    const StatusRecord &shortOne = printer.records[3];
    EXPECT_EQ(shortOne.link, 1);
    EXPECT_EQ(shortOne.signal, 2);
    EXPECT_EQ(shortOne.callState, 0);
    EXPECT_EQ(std::string(shortOne.text1), "");
}

TEST(CallStates, Names) {
    EXPECT_STREQ(callStateName(0), "DOWN");
    EXPECT_STREQ(callStateName(3), "WAITINGTOANSWER");
    EXPECT_STREQ(callStateName(9), "HANGUP");
    // 9 is the last state with a name, so 10 is the first invalid one and 255 the largest a byte
    // can hold.
    EXPECT_STREQ(callStateName(10), "(invalid)");
    EXPECT_STREQ(callStateName(255), "(invalid)");
}

// True while the thread sits in select (or pselect6).
bool waiting_in_select(pid_t thread) {
    // For a blocked thread this file begins with the system call number; on x86-64 select is 23
    // and pselect6 is 270. The blank in the patterns keeps 230, for one, from passing as 23.
    std::string call = read_file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    return call.rfind("23 ", 0) == 0 || call.rfind("270 ", 0) == 0;
}

TEST_F(Receivers, StopEndsTheWaitLoop) {
    // Written by the waiting thread and read by this one; 0 means that it has not started yet.
    std::atomic<pid_t> thread{0};
    std::string err = stderr_of([&] {
        std::thread waiting([&] {
            thread = gettid();
            dplReceiver.run();
        });
        // Stopping before the thread is blocked in select would not test that a wait in progress
        // ends.
        EXPECT_TRUE(eventually([&] { return thread != 0 && waiting_in_select(thread); }));
        dplReceiver.stop();
        waiting.join();  // returns at the next wake-up, not through a select error
    });
    EXPECT_EQ(err, "");
}

}  // namespace
