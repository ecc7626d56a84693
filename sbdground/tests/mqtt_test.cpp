// SPDX-License-Identifier: Apache-2.0
// MQTT: stored MO messages are published at QoS 1, MT messages published to
// a box's topic reach its mt folder and the gateway, and a broker that is
// down or restarts loses nothing. A real mosquitto broker runs in the test.
#include "ground_fixture.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace testkit;
using namespace ground;

namespace {

constexpr uint16_t broker_port = 18830;
const std::string broker_dir = "/tmp/broker";
const std::string broker_addr = "127.0.0.1:" + std::to_string(broker_port);
const std::string state = "/tmp/ground-state";

class Mqtt : public Ground {
  protected:
    void SetUp() override {
        Ground::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (access("/usr/sbin/mosquitto", X_OK) != 0 || access("/usr/bin/mosquitto_sub", X_OK) != 0) {
            if (getenv("CI"))
                FAIL() << "mosquitto and mosquitto-clients are not installed";
            GTEST_SKIP() << "mosquitto and mosquitto-clients are not installed";
        }
        mkdir(broker_dir.c_str(), 0755);
        // Kept sessions and queued messages survive a restart of the broker.
        write_file(broker_dir + "/mosquitto.conf", "listener " + std::to_string(broker_port) +
                                                       " 127.0.0.1\nallow_anonymous true\nuser root\n"
                                                       "persistence true\npersistence_location " +
                                                       broker_dir + "/\n");
    }

    std::unique_ptr<Process> start_broker() {
        auto b = std::make_unique<Process>("/usr/sbin/mosquitto",
                                           std::vector<std::string>{"-c", broker_dir + "/mosquitto.conf"});
        EXPECT_TRUE(wait_tcp_listening(broker_port)) << b->err();
        return b;
    }

    // A subscriber with a kept session, printing "topic payload" lines.
    std::unique_ptr<Process> subscribe(const std::string &topic) {
        auto s = std::make_unique<Process>(
            "/usr/bin/mosquitto_sub", std::vector<std::string>{"-h", "127.0.0.1", "-p", std::to_string(broker_port),
                                                               "-q", "1", "-c", "-i", "watcher", "-v", "-t", topic});
        return s;
    }

    // Waits until the subscriber gets what is published (its subscription
    // is in place), publishing a probe until then.
    static bool wait_subscribed(Process &watcher) {
        return eventually([&] {
            publish("sbd/probe/mo", "probe");
            return watcher.wait_for(Stream::out, "sbd/probe/mo probe", Duration{200});
        });
    }

    static void publish(const std::string &topic, const std::string &message) {
        RunResult r = run_command({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker_port), "-q", "1",
                                   "-t", topic, "-m", message});
        EXPECT_EQ(r.status, 0) << r.err;
    }

    std::unique_ptr<Process> start_with_mqtt(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--mqtt", broker_addr, "--state", state};
        args.insert(args.end(), more.begin(), more.end());
        return start_ground(args);
    }
};

TEST_F(Mqtt, StoredMessagesArePublishedAndMtMessagesReachTheGateway) {
    auto broker = start_broker();
    auto watcher = subscribe("sbd/+/mo/#");
    ASSERT_TRUE(wait_subscribed(*watcher));
    FakeGateway gateway([](const sbdpush_mt &, size_t) { return gateway_answer{gateway_answer::status, 0}; });
    auto p = start_with_mqtt();
    ASSERT_TRUE(p->wait_for(Stream::err, "connected to broker")) << p->err();

    EXPECT_EQ(push(mo_push(imei, 21, 1700000000, "up she goes")), confirmation());
    ASSERT_TRUE(watcher->wait_for(Stream::out, "sbd/300234010753370/mo up she goes\n")) << watcher->out();
    ASSERT_TRUE(watcher->wait_for(Stream::out, "sbd/300234010753370/mo/meta {\"file\":\"0000000001.sbd\"")) << watcher->out();
    EXPECT_TRUE(watcher->wait_for(Stream::out, "\"momsn\":21,"));
    EXPECT_TRUE(eventually([&] { return list_dir(state + "/mqtt-out").empty(); }));

    publish("sbd/" + imei + "/mt", "come down");
    ASSERT_TRUE(eventually([&] { return gateway.taken().size() == 1; })) << p->err();
    EXPECT_EQ(gateway.taken()[0].payload, "come down");
    EXPECT_EQ(gateway.taken()[0].imei, imei);
    // Topics that do not name a box are left alone.
    publish("sbd/12345/mt", "nowhere");
    publish("sbd/../mt", "nowhere");
    EXPECT_TRUE(p->wait_for(Stream::err, "message on sbd/12345/mt ignored")) << p->err();
    EXPECT_EQ(list_dir(spool), std::vector<std::string>{imei});
}

TEST_F(Mqtt, ABrokerThatIsDownOrRestartsLosesNothing) {
    FakeGateway gateway([](const sbdpush_mt &, size_t) { return gateway_answer{gateway_answer::status, 0}; });
    // The subscriber's kept session is made, then the broker goes away.
    auto broker = start_broker();
    auto watcher = subscribe("sbd/+/mo");
    ASSERT_TRUE(wait_subscribed(*watcher));
    broker->stop();
    auto p = start_with_mqtt();
    // No broker: the message is stored, confirmed and kept for later.
    EXPECT_EQ(push(mo_push(imei, 1, 1700000000, "while down")), confirmation());
    EXPECT_EQ(list_dir(state + "/mqtt-out").size(), 1u);
    ASSERT_TRUE(p->wait_for(Stream::err, "broker " + broker_addr)) << p->err();

    broker = start_broker();
    ASSERT_TRUE(watcher->wait_for(Stream::out, "sbd/300234010753370/mo while down\n", Duration{40000}))
        << p->err();
    EXPECT_TRUE(eventually([&] { return list_dir(state + "/mqtt-out").empty(); }));

    // The broker restarts: both links come back.
    broker->stop();
    EXPECT_EQ(push(mo_push(imei, 2, 1700000060, "across the restart")), confirmation());
    broker = start_broker();
    EXPECT_TRUE(watcher->wait_for(Stream::out, "sbd/300234010753370/mo across the restart\n", Duration{40000}))
        << p->err();

    // An MT message published while sbdground is away waits in its session.
    ASSERT_TRUE(eventually([&] { return p->err().find("connected to broker") != std::string::npos; }));
    p->stop();
    publish("sbd/" + imei + "/mt", "kept for you");
    p = start_with_mqtt();
    ASSERT_TRUE(eventually([&] { return gateway.taken().size() == 1; }, Duration{20000})) << p->err();
    EXPECT_EQ(gateway.taken()[0].payload, "kept for you");
}

}  // namespace
