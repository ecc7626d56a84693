// SPDX-License-Identifier: Apache-2.0
// MT messages: each box's mt folder goes to the gateway oldest first; files
// are deleted once queued, moved aside when refused for good, and tried again
// after a pause when the refusal may pass or the gateway does not answer.
#include "ground_fixture.h"

#include <sys/stat.h>

using namespace testkit;
using namespace ground;

namespace {

// Puts files into the boxes' mt folders and lets sbdground send them to a FakeGateway, whose
// script picks the answer to each message. What the gateway took, what is left in mt and what
// turned up in mt-rejected together show how each file ended. The server works on its own while
// the test looks on, so most checks poll until the expected state is reached. Files may be put
// down before or after the server starts, and the gateway may come up later than both.
class MtSend : public Ground {};

// The status is captured by value, so the script stays valid after this function has returned. A
// status of 0 or 3 counts as a queue place and lets the file go; negative ones are refusals.
FakeGateway::Script always(int16_t status) {
    return [status](const sbdpush_mt &, size_t) { return gateway_answer{gateway_answer::status, status}; };
}

TEST_F(MtSend, QueuedFilesAreSentOldestFirstAndDeleted) {
    FakeGateway gateway(always(0));
    // The second file is written first, so the expected order can only come from the file names
    // and not from the time of writing.
    put_mt(imei, "0000000002.sbd", "second");
    put_mt(imei, "0000000001.sbd", "first");
    // Has no .sbd ending, so it must be neither sent nor deleted; it is the one file left in the
    // folder at the end.
    put_mt(imei, "notes", "never sent");
    auto p = start_ground({"--ring"});
    ASSERT_TRUE(eventually([&] { return gateway.taken().size() == 2; })) << p->err();
    // A box whose folder is made while the server runs.
    put_mt("300234010753371", "0000000007.sbd", "new box");
    ASSERT_TRUE(eventually([&] { return gateway.taken().size() == 3; })) << p->err();

    auto taken = gateway.taken();
    EXPECT_EQ(taken[0].payload, "first");
    EXPECT_EQ(taken[1].payload, "second");
    EXPECT_EQ(taken[2].payload, "new box");
    EXPECT_EQ(taken[2].imei, "300234010753371");
    for (const auto &t : taken)
        EXPECT_EQ(t.flags, sbdpush_flag_ring_alert);
    // The gateway has the message before the server has read the answer and deleted the file,
    // hence the polling.
    EXPECT_TRUE(eventually([&] { return published(box_dir(imei) + "/mt") == std::vector<std::string>{"notes"}; }));
    EXPECT_TRUE(eventually([&] { return published(box_dir("300234010753371") + "/mt").empty(); }));
    EXPECT_TRUE(p->wait_for(Stream::err, "IMEI 300234010753370: 0000000001.sbd queued by the gateway at 0")) << p->err();
}

TEST_F(MtSend, EachRefusalClassEndsAsItShould) {
    // One box per class; the gateway answers each box's first message as
    // the case says and accepts every later one.
    struct Case {
        std::string imei;
        gateway_answer first;
        bool rejected;  // moved to mt-rejected without a second try
    };
    const Case cases[] = {
        {"100000000000001", {gateway_answer::status, -1}, true},   // invalid IMEI
        {"100000000000002", {gateway_answer::status, -3}, true},   // payload too long
        {"100000000000003", {gateway_answer::status, -9}, true},   // IMEI not attached
        {"100000000000004", {gateway_answer::status, -5}, false},  // queue full
        {"100000000000005", {gateway_answer::status, -6}, false},  // resources
        {"100000000000006", {gateway_answer::silence}, false},
        {"100000000000007", {gateway_answer::close}, false},
        {"100000000000008", {gateway_answer::status, 51}, false},  // not a queue place
    };
    // The script refers to cases, which is declared before the gateway and so outlives it. Only a
    // box's first message gets the special answer; a second try is accepted, which lets every mt
    // folder run empty.
    FakeGateway gateway([&](const sbdpush_mt &mt, size_t nth) {
        for (const auto &c : cases)
            if (c.imei == mt.imei && nth == 1)
                return c.first;
        return gateway_answer{gateway_answer::status, 0};
    });
    for (const auto &c : cases)
        put_mt(c.imei, "0000000001.sbd", "for " + c.imei);
    auto p = start_ground();
    for (const auto &c : cases) {
        std::string box = box_dir(c.imei);
        EXPECT_TRUE(eventually([&] { return published(box + "/mt").empty(); })) << c.imei << "\n" << p->err();
        // A refusal for good costs one message, any other failure two: the failed try and the
        // accepted one. Over the eight boxes that makes 3 + 10 = 13.
        EXPECT_EQ(gateway.count_for(c.imei), c.rejected ? 1u : 2u) << c.imei;
        if (c.rejected) {
            EXPECT_EQ(read_file(box + "/mt-rejected/0000000001.sbd"), "for " + c.imei);
            std::string status = "\"status\":" + std::to_string(c.first.value);
            // The move into mt-rejected can be seen before its line is written, so the line is
            // waited for separately.
            EXPECT_TRUE(eventually([&] {
                return file_exists(box + "/mt-rejected.jsonl") &&
                       read_file(box + "/mt-rejected.jsonl").find(status) != std::string::npos;
            })) << c.imei;
        } else {
            // Not even the folder may exist, since a refusal that can pass must leave no trace of
            // a rejection.
            EXPECT_FALSE(file_exists(box + "/mt-rejected")) << c.imei;
        }
    }
    EXPECT_TRUE(p->wait_for(Stream::err, "refused for good (-1, invalid IMEI)")) << p->err();
    EXPECT_TRUE(p->wait_for(Stream::err, "refused for now (-5, queue full): next try in 0.1 s")) << p->err();
    EXPECT_TRUE(p->wait_for(Stream::err, "no answer in time")) << p->err();
    EXPECT_TRUE(p->wait_for(Stream::err, "closed without an answer")) << p->err();
}

TEST_F(MtSend, FilesTheGatewayCannotTakeAreMovedAsideUnsent) {
    FakeGateway gateway(always(0));
    // One byte over the limit, while the third file is exactly at it: the two sides of the
    // boundary.
    put_mt(imei, "0000000001.sbd", std::string(sbdpush_mt_payload_max + 1, 'x'));
    put_mt(imei, "0000000002.sbd", "");
    put_mt(imei, "0000000003.sbd", std::string(sbdpush_mt_payload_max, 'y'));
    // A name already taken in mt-rejected is kept under the next free one.
    mkdir((box_dir(imei) + "/mt-rejected").c_str(), 0755);
    write_file(box_dir(imei) + "/mt-rejected/0000000001.sbd", "earlier");
    auto p = start_ground();
    // The third file is the only one to arrive, so the two before it were sorted out without
    // asking the gateway and did not hold it up.
    ASSERT_TRUE(eventually([&] { return gateway.taken().size() == 1; })) << p->err();
    EXPECT_EQ(gateway.taken()[0].payload.size(), sbdpush_mt_payload_max);
    EXPECT_TRUE(eventually([&] { return published(box_dir(imei) + "/mt").empty(); }));
    std::string rejected = box_dir(imei) + "/mt-rejected/";
    EXPECT_EQ(read_file(rejected + "0000000001.sbd"), "earlier");
    // Numbers shift by one here: 0000000001.sbd was taken, so the too long file becomes 2 and the
    // empty file, 2 in the mt folder, becomes 3. The record on standard error still uses the name
    // from the mt folder.
    EXPECT_EQ(read_file(rejected + "0000000002.sbd").size(), sbdpush_mt_payload_max + 1);
    EXPECT_EQ(read_file(rejected + "0000000003.sbd"), "");
    EXPECT_TRUE(p->wait_for(Stream::err, "0000000002.sbd refused for good (0, empty file)")) << p->err();
}

TEST_F(MtSend, AGatewayThatIsDownIsTriedAgainUntilItIsUp) {
    put_mt(imei, "0000000001.sbd", "patient");
    auto p = start_ground();
    ASSERT_TRUE(p->wait_for(Stream::err, "gateway 127.0.0.1:10800: Connection refused")) << p->err();
    // The first pause after a refusal is 0.1 s in the test above, so reaching 0.4 s shows that the
    // pause grows while the gateway stays away.
    ASSERT_TRUE(p->wait_for(Stream::err, "next try in 0.4 s")) << p->err();
    EXPECT_EQ(published(box_dir(imei) + "/mt").size(), 1u);
    // Starts listening only now, after several failed tries; nothing tells the server, which has
    // to find out by its next try.
    FakeGateway gateway(always(3));
    ASSERT_TRUE(eventually([&] { return gateway.taken().size() == 1; })) << p->err();
    EXPECT_EQ(gateway.taken()[0].payload, "patient");
    EXPECT_TRUE(eventually([&] { return published(box_dir(imei) + "/mt").empty(); }));
    EXPECT_TRUE(p->wait_for(Stream::err, "gateway 127.0.0.1:10800 answers again")) << p->err();
}

}  // namespace
