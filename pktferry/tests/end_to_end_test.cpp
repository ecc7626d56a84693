// SPDX-License-Identifier: Apache-2.0
// Two tunnels in two network namespaces, joined through their spool
// directories by a stand-in for the modem sides.
#include "tunnel_support.h"

using namespace testkit;
using ferry::east_addr;
using ferry::west_addr;

// Sends one UDP datagram each way between the namespaces west and east, so that each crosses as a
// spool file which the copier moves from one side's server directory to the other's client
// directory. The reply goes to the address and port the request came from, so the request must
// arrive first. Afterwards the output of all three processes is compared.
class PktferryEndToEnd : public SandboxTest {};

TEST_F(PktferryEndToEnd, AUdpRequestAndItsReplyCrossTheTunnel) {
    auto link = ferry::start_link();
    std::unique_ptr<UdpSocket> client, server;
    // A socket stays in the network namespace it was created in, so only its creation has to run
    // inside.
    ferry::in_netns("west", [&] { client = std::make_unique<UdpSocket>(); });
    ferry::in_netns("east", [&] { server = std::make_unique<UdpSocket>(UdpSocket::Options{.addr = east_addr, .port = 7000}); });
    ASSERT_TRUE(client && server);

    client->send_to(east_addr, 7000, "request");
    auto request = server->receive();
    ASSERT_TRUE(request) << link.west.process->err() << link.copier->out() << link.east.process->err();
    EXPECT_EQ(request->data, "request");
    EXPECT_EQ(request->from_addr, west_addr);

    server->send_to(request->from_addr, request->from_port, "reply");
    auto reply = client->receive();
    ASSERT_TRUE(reply) << link.east.process->err() << link.copier->out() << link.west.process->err();
    EXPECT_EQ(reply->data, "reply");
    EXPECT_EQ(reply->from_addr, east_addr);
    EXPECT_EQ(reply->from_port, 7000);

    // The processes print independently of the datagrams' arrival, so their lines are awaited
    // before the exact comparisons.
    ASSERT_TRUE(link.copier->wait_lines(Stream::out, 2));
    ASSERT_TRUE(link.east.process->wait_lines(Stream::out, 1));
    ASSERT_TRUE(link.west.process->wait_lines(Stream::out, 1));
    // Exact equality also shows that no other packet crossed; each server directory numbers its
    // own files, so both start at 0000000001.
    EXPECT_EQ(link.copier->out(),
              "moved /tmp/west/server/0000000001.sbd -> /tmp/east/client/0000000001.sbd\n"
              "moved /tmp/east/server/0000000001.sbd -> /tmp/west/client/0000000001.sbd\n");
    EXPECT_EQ(link.east.process->out(), "New file /tmp/east/client/0000000001.sbd\n");
    EXPECT_EQ(link.west.process->out(), "New file /tmp/west/client/0000000001.sbd\n");
}
