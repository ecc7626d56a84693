// SPDX-License-Identifier: Apache-2.0
// boxpanel's APIs against the simulated box: the overview from the status
// files and its live updates, the link trace beside the monitors, MO
// messages into the outbox, MT messages from the bridge, the history and
// the users file.
#include "panel_fixture.h"

#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>

using namespace testkit;
using namespace panel;

namespace {

// The tests put state into status files, folders or running simulators, start boxpanel on it and
// compare its HTTP answers and the files it writes with what they put in. What the panel picks up
// in its own time is polled through eventually or event_stream::wait_for, while the answer to a
// single request is checked at once. A session comes from log_in, which needs a panel that
// start_panel has already seen listening. The Process objects are held in locals, so the programs
// belong to the test that started them.
class Api : public Panel {};

// The error fields default to empty and the code to "0", so a caller names only what its case
// changes. The SIM error comes before the CMS error: a congestion case passes "" for the first and
// "congestion", "42" after it.
std::string kst_text(const std::string &signal, const std::string &status, const std::string &error,
                     const std::string &sim = "", const std::string &cms = "", const std::string &code = "0") {
    return "Data=F1,81\nSignal=" + signal + "\nStatus=" + status + "\nError=" + error + "\nCMS Error=" + cms +
           "\nCMS Error Code=" + code + "\nSIM Error=" + sim + "\nCall Error=\nStatistics=[255:0,0:0]\n";
}

// An open event stream: reads what arrives and waits for texts in it.
class event_stream {
  public:
    // A failed connect leaves c_ null. The constructor reports nothing, and the first wait_for
    // then returns false.
    explicit event_stream(const std::string &cookie) : c_(TcpConnection::connect("127.0.0.1", port)) {
        if (c_)
            c_->send("GET /api/events HTTP/1.1\r\nHost: box\r\nConnection: close\r\nCookie: " + cookie +
                     "\r\n\r\n");
    }
    // Waits until the stream holds `needle` after what earlier calls consumed.
    bool wait_for(const std::string &needle, Duration timeout = default_timeout) {
        // The deadline is fixed once, so a stream that keeps sending small pieces cannot stretch
        // the wait.
        auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The whole buffer is kept and searched again after each recv, so a text split over
            // two reads is still found. The search comes before the time check, so text that has
            // already arrived counts even when no time is left.
            size_t at = text_.find(needle, consumed_);
            if (at != std::string::npos) {
                // The next call starts behind this match and skips whatever lay before it. Waits
                // must therefore be written in the order of the stream, and one event cannot
                // satisfy two of them.
                consumed_ = at + needle.size();
                return true;
            }
            auto left = std::chrono::duration_cast<Duration>(end - std::chrono::steady_clock::now());
            if (!c_ || left.count() <= 0)
                return false;
            pollfd p{c_->fd(), POLLIN, 0};
            // A timeout or an interrupted poll goes round again, and the deadline above decides
            // whether the wait is over.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[8192];
            ssize_t n = recv(c_->fd(), buffer, sizeof buffer, 0);
            // Only an ended or broken connection sets closed_; a wait that runs out of time leaves
            // it false. That is how a caller tells a closed stream from a silent one.
            if (n <= 0) {
                closed_ = true;
                return false;
            }
            text_.append(buffer, static_cast<size_t>(n));
        }
    }
    const std::string &text() const { return text_; }
    bool closed() const { return closed_; }

  private:
    std::unique_ptr<TcpConnection> c_;
    std::string text_;
    size_t consumed_ = 0;
    bool closed_ = false;
};

struct led_case {
    std::string kst;
    const char *led;
};

TEST_F(Api, OverviewShowsTheStatusFilesAndTheLedTheyImply) {
    mkdir("/run/sbdmodem", 0755);
    write_file(modem, "imei=300434060000010\nstate=idle\nsignal=4\nservice=1\nqueued_mo=2\nmomsn=17\nmtmsn=9\n"
                      "sent=15\nreceived=8\nfailed_sessions=3\nlast_session=1700000000\nlast_mo_status=0\n"
                      "last_mt_status=1\nbudget_left=42\nfuture_key=ignored\n");
    write_file("/tmp/callerid", "+15550100\n");
    write_file("/tmp/sbd.status", "X\nCMS: 42\n");
    write_file(outbox + "/0000000001.sbd", "one");
    // A file still under its temporary name is not a queued message, so the metrics below expect 1
    // in the outbox and not 2.
    write_file(outbox + "/0000000002.sbd.tmp", "half");
    auto p = start_panel();
    login l = log_in();

    const led_case cases[] = {
        {kst_text("3", "Idle", "OK"), "on"},
        {kst_text("0", "Idle", "No Signal"), "off"},
        {kst_text("3", "Voice", "OK"), "slow blink"},
        {kst_text("3", "Idle", "Invalid SIM", "Invalid SIM"), "fast blink"},
        {kst_text("3", "Idle", "congestion", "", "congestion", "42"), "fast blink"},
    };
    for (const led_case &c : cases) {
        publish(kst, c.kst);
        std::string body;
        ASSERT_TRUE(eventually([&] {
            // The body lives outside the lambda so that a failure prints the last answer polled.
            body = request("GET", "/api/overview", l.cookie).body;
            return body.find(std::string("\"name\":\"") + c.led + "\"") != std::string::npos;
        })) << c.led << ": " << body;
    }
    std::string body = request("GET", "/api/overview", l.cookie).body;
    EXPECT_NE(body.find("\"CMS Error\":\"congestion\",\"CMS Error Code\":\"42\""), std::string::npos) << body;
    EXPECT_EQ(json_value(body, "sms_error"), "42");
    EXPECT_EQ(json_value(body, "callerid"), "+15550100");
    EXPECT_EQ(json_value(body, "imei"), "300434060000010");
    EXPECT_EQ(json_value(body, "budget_left"), "42");
    EXPECT_NE(body.find("\"future_key\":\"ignored\""), std::string::npos) << "unknown keys are shown as they are";
    // This test starts no statuslamp, and the program is still listed, with pid 0.
    EXPECT_NE(body.find("{\"name\":\"statuslamp\",\"pid\":0}"), std::string::npos);

    reply metrics = request("GET", "/metrics", l.cookie);
    EXPECT_EQ(metrics.header("content-type"), "text/plain; version=0.0.4");
    // The modem file says signal 4 and the handset file 3, so a mix-up of the two sources would
    // show. The LED state 2 belongs to the fast blink on which the loop ended.
    for (const char *line : {"boxpanel_sbd_signal 4\n", "boxpanel_sbd_service 1\n", "boxpanel_sbd_sent_total 15\n",
                             "boxpanel_sbd_received_total 8\n", "boxpanel_sbd_failed_sessions_total 3\n",
                             "boxpanel_queue_messages{queue=\"outbox\"} 1\n", "boxpanel_led_state 2\n",
                             "boxpanel_handset_signal 3\n", "# TYPE boxpanel_dpl_datagrams_total counter\n"})
        EXPECT_NE(metrics.body.find(line), std::string::npos) << line << metrics.body;
}

TEST_F(Api, TheLedIsReadFromItsSysfsFilesWhenNamed) {
    auto led = start("sim-led", {"panel-led"});
    // The simulator makes the LED's files, so the panel is started only when they are there.
    ASSERT_TRUE(eventually([] { return file_exists("/sys/class/leds/panel-led/pattern"); }));
    auto p = start_panel({"--led", "panel-led"});
    login l = log_in();
    // A pattern is a list of brightness and milliseconds: "0 100 1 100" is 100 ms off and 100 ms
    // on, the fast blink, and 1000 ms each way is the slow one.
    struct { const char *trigger, *file, *value, *name; } cases[] = {
        {"none", "brightness", "1", "on"},
        {"none", "brightness", "0", "off"},
        {"pattern", "pattern", "0 100 1 100", "fast blink"},
        {"pattern", "pattern", "0 1000 1 1000", "slow blink"},
    };
    for (const auto &c : cases) {
        write_file("/sys/class/leds/panel-led/trigger", c.trigger);
        write_file(std::string("/sys/class/leds/panel-led/") + c.file, c.value);
        // The status daemon writes the LED, then the status file.
        publish(kst, kst_text("3", "Idle", "OK"));
        // The handset status published in each round would by itself imply "on", so "off" and the
        // blinks can only come from the sysfs files. json_value takes the first "name" in the
        // answer, so the LED has to come before the other named entries.
        ASSERT_TRUE(eventually([&] {
            return json_value(request("GET", "/api/overview", l.cookie).body, "name") == c.name;
        })) << c.name;
    }
}

TEST_F(Api, EventsFollowAStatusChangeWithinASecond) {
    publish(kst, kst_text("3", "Idle", "OK"));
    auto p = start_panel();
    login l = log_in();
    event_stream events(l.cookie);
    // A new stream opens with the current state, first the overview and then the messages.
    // Consuming both here means that the next wait can only match an event sent later.
    ASSERT_TRUE(events.wait_for("event: overview\ndata: {\"kst\""));
    ASSERT_TRUE(events.wait_for("\"Signal\":\"3\""));
    ASSERT_TRUE(events.wait_for("event: messages\ndata: "));
    // The clock starts before the publish, so writing and renaming the file count towards the
    // second.
    auto start = std::chrono::steady_clock::now();
    publish(kst, kst_text("5", "Voice", "OK"));
    ASSERT_TRUE(events.wait_for("\"Signal\":\"5\"", Duration(1000))) << events.text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    // A folder that appears later is watched from then on.
    mkdir("/run/sbdmodem", 0755);
    publish(modem, "state=session\nsignal=2\n");
    EXPECT_TRUE(events.wait_for("\"state\":\"session\"")) << events.text();

    EXPECT_EQ(request("POST", "/api/logout", l.cookie, l.csrf).status, 200);
    // The text never comes; the wait is there to keep reading until the server closes. Without a
    // read that meets the end of the stream, closed() would stay false.
    EXPECT_FALSE(events.wait_for("never sent", Duration(3000)));
    EXPECT_TRUE(events.closed()) << "the stream ends with its session";
}

// Each reader stamps a datagram itself, so the stamps cannot be compared: " 12.345678: " becomes "
// T: ". Only stamps with exactly six decimals match.
std::string without_times(const std::string &text) {
    return std::regex_replace(text, std::regex(" [0-9]+\\.[0-9]{6}: "), " T: ");
}

// A JSON line without the keys that differ between two live readers.
std::string comparable(const std::string &json) {
    return std::regex_replace(json, std::regex("\"(time|source)\":(\"[^\"]*\"|[0-9.]+),"), "");
}

TEST_F(Api, TraceLinesAreTheMonitorsLinesAndDownloadAsItsJsonLines) {
    auto p = start_panel();
    auto monitor = start("linkscope", {"dpl"});
    auto json = start("dplcat", {"--live", "--json"});
    // UDP does not repeat a datagram for a late listener, so the readers must be bound before the
    // first scenario is played.
    ASSERT_TRUE(eventually([] { return udp_port_bound(10000); }));  // dplcat's second port, bound last
    login l = log_in();
    for (const char *scenario : {"call", "sim-pin", "malformed"}) {
        // The loopback broadcast address lets the panel, linkscope and dplcat on this one host
        // each receive the same datagrams.
        RunResult played =
            run("sim-handset", {"-a", "127.255.255.255", std::string(BOXPANEL_SCENARIOS) + "/" + scenario + ".scn"});
        ASSERT_EQ(played.status, 0) << played.err;
    }
    // Every line the monitor printed (after its header), and as many from the panel.
    std::vector<std::string> expected, texts;
    // A backslash and the character after it are taken as a pair, so an escaped quote does not end
    // the text early.
    std::regex text_member("\"text\":\"((?:[^\"\\\\]|\\\\.)*)\"");
    // Both lists are built afresh in each round because the monitor's output and the panel's trace
    // grow at their own pace. The floor of 60 lines keeps two empty or barely started lists from
    // passing as equal.
    ASSERT_TRUE(eventually([&] {
        expected = split_lines(monitor->out());
        if (!expected.empty())
            expected.erase(expected.begin());
        // An empty datagram gives the monitor's receive message, no frame line.
        std::erase(expected, "socket hung up");
        texts.clear();
        std::string rest = request("GET", "/api/trace", l.cookie).body;
        for (std::smatch m; std::regex_search(rest, m, text_member); rest = m.suffix())
            texts.push_back(m[1]);
        return expected.size() > 60 && texts.size() == expected.size();
    })) << texts.size() << " lines of " << expected.size();
    // The sizes were found equal above, so one index is valid in both lists. Lines in a different
    // order fail too.
    for (size_t i = 0; i < texts.size(); i++)
        EXPECT_EQ(without_times(texts[i]), without_times(expected[i])) << i;

    reply download = request("GET", "/api/trace.jsonl", l.cookie);
    EXPECT_EQ(download.header("content-disposition"), "attachment; filename=\"trace.jsonl\"");
    // The capture reader's lines of the DPL port (it reads the status port too).
    std::vector<std::string> want, got = split_lines(download.body);
    // The download is taken once, after the trace was complete, so only dplcat's output can still
    // be behind and is read again.
    ASSERT_TRUE(eventually([&] {
        want.clear();
        for (const std::string &line : split_lines(json->out()))
            if (line.find("\"kind\":\"dpl\"") != std::string::npos)
                want.push_back(line);
        return want.size() == got.size();
    })) << got.size() << " lines of " << want.size();
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(comparable(got[i]), comparable(want[i])) << i;
    EXPECT_NE(json_value(request("GET", "/api/overview", l.cookie).body, "datagrams"), "0");
}

TEST_F(Api, MessagesSentGoToTheOutboxAndAreRecordedWithTheUser) {
    auto p = start_panel({"--mo-max", "8"});
    login l = log_in();
    struct send_case {
        std::string body;
        std::string type;
        int status;
        std::string stored;  // the file's content, when one is written
    };
    // The limit is 8 bytes, so the nine digits get 413. "00%20ff%2010" decodes to "00 ff 10",
    // three bytes with spaces allowed between the pairs. Half a pair, a non-hex digit, an empty
    // text, and text and hex together each give 400. Contents with a zero byte carry an explicit
    // length, since a plain literal would end at that byte.
    const send_case cases[] = {
        {"text=hello", "application/x-www-form-urlencoded", 200, "hello"},
        {"hex=00%20ff%2010", "application/x-www-form-urlencoded", 200, std::string("\0\xff\x10", 3)},
        {multipart("file", "a.bin", std::string("\x01\x02\0\x03", 4)), "multipart/form-data; boundary=XyZbound", 200,
         std::string("\x01\x02\0\x03", 4)},
        {"text=123456789", "application/x-www-form-urlencoded", 413, ""},
        {"hex=0", "application/x-www-form-urlencoded", 400, ""},
        {"hex=zz", "application/x-www-form-urlencoded", 400, ""},
        {"text=", "application/x-www-form-urlencoded", 400, ""},
        {"text=a&hex=61", "application/x-www-form-urlencoded", 400, ""},
    };
    size_t written = 0;
    for (const send_case &c : cases) {
        reply r = request("POST", "/api/send", l.cookie, l.csrf, c.body, c.type);
        EXPECT_EQ(r.status, c.status) << c.body << " " << r.body;
        if (c.status != 200)
            continue;
        // The panel chooses the file name and returns it, so the stored bytes are looked up under
        // the name in the answer.
        std::string name = json_value(r.body, "name");
        EXPECT_EQ(read_file(outbox + "/" + name), c.stored);
        written++;
    }
    // Three of the eight cases are accepted. A refused message that left a file here, or a line in
    // the log below, would break the count.
    EXPECT_EQ(list_dir(outbox).size(), written) << "nothing else, no temporary file";

    std::string log = read_file(history_dir + "/sent.log");
    EXPECT_EQ(split_lines(log).size(), written);
    // A log line ends in user, file name and size: "hello" was the first message into an empty
    // outbox and has 5 bytes.
    EXPECT_NE(log.find(" alice 0000000001.sbd 5\n"), std::string::npos) << log;
    EXPECT_TRUE(wait_for_syslog("MO message 0000000001.sbd (5 bytes) sent by alice").has_value());

    std::string messages;
    ASSERT_TRUE(eventually([&] {
        messages = request("GET", "/api/messages", l.cookie).body;
        return messages.find("\"count\":3") != std::string::npos;
    })) << messages;
    // Size 3 is the message given as hex and size 4 the uploaded file, so both kept their zero
    // bytes.
    EXPECT_NE(messages.find("{\"name\":\"0000000002.sbd\",\"size\":3,\"age\":"), std::string::npos) << messages;
    EXPECT_NE(messages.find("\"user\":\"alice\",\"name\":\"0000000003.sbd\",\"size\":4}"), std::string::npos);
}

TEST_F(Api, MtMessagesAreFollowedThroughTheBridge) {
    auto p = start_panel();
    login l = log_in();
    auto bridge = start("burstgate", {"-u"});
    ASSERT_TRUE(wait_tcp_listening(11102));
    // The panel connects again after its first attempts found no bridge.
    ASSERT_TRUE(eventually([&] {
        return json_value(request("GET", "/api/messages", l.cookie).body, "bridge") == "true";
    }, Duration(15000)));
    // The message is written under a temporary name and renamed, so that under its final name it
    // is complete from the start.
    write_file(inbox + "/0000000007.sbd.tmp", "mt for the panel");
    ASSERT_EQ(rename((inbox + "/0000000007.sbd.tmp").c_str(), (inbox + "/0000000007.sbd").c_str()), 0);
    std::string messages;
    ASSERT_TRUE(eventually([&] {
        messages = request("GET", "/api/messages", l.cookie).body;
        return messages.find("\"text\":\"mt for the panel\"") != std::string::npos;
    })) << messages;
    // The text has 16 bytes, and its hex form starts with 6d 74 20 66 6f 72, which is "mt for".
    EXPECT_NE(messages.find("\"size\":16,\"text\":\"mt for the panel\",\"hex\":\"6d7420666f72"), std::string::npos);
    bridge->stop();
    EXPECT_TRUE(eventually([&] {
        return json_value(request("GET", "/api/messages", l.cookie).body, "bridge") == "false";
    }));
}

TEST_F(Api, HistoryKeepsChangesAcrossRestartsAndDownloadsAsCsv) {
    mkdir("/run/sbdmodem", 0755);
    publish(modem, "signal=2\nservice=1\nlast_session=0\nlast_mo_status=-1\n");  // no session yet
    {
        auto p = start_panel();
        const char *changes[] = {
            "signal=5\nservice=1\nlast_session=\n",
            "signal=5\nservice=0\nlast_session=\n",
            "signal=5\nservice=0\nlast_session=1700000000\nlast_mo_status=32\n",
            "signal=5\nservice=0\nlast_session=1700000000\nlast_mo_status=32\nsent=1\n",  // no change
        };
        // The state found at the start is the first line, and the stored file has no header. The
        // changes bring the count to 2, 3 and 4; the last one alters only sent, which the history
        // does not keep, so it stays at 4.
        size_t lines = 1;
        for (const char *change : changes) {
            publish(modem, change);
            lines = std::min<size_t>(lines + 1, 4);
            // Waiting for the line before the next publish keeps two quick changes from being seen
            // as one.
            ASSERT_TRUE(eventually([&] { return split_lines(read_file(history_dir + "/history.csv")).size() == lines; }))
                << read_file(history_dir + "/history.csv");
        }
        p->stop();
    }
    auto p = start_panel();
    login l = log_in();
    reply csv = request("GET", "/api/history.csv", l.cookie);
    EXPECT_EQ(csv.header("content-type"), "text/csv; charset=utf-8");
    std::vector<std::string> rows = split_lines(csv.body);
    // The header is added for the download: 1 + 4 rows. The restarted panel finds the same modem
    // status again and must not record it as a change.
    ASSERT_EQ(rows.size(), 5u) << csv.body;
    EXPECT_EQ(rows[0], "time,signal,service,session");
    // These rows carry the time at which the panel saw the change, so only their ends are
    // compared. The session row has the session's own time, 1700000000. A session of -1 means none
    // yet, whether last_session is 0 or empty.
    EXPECT_TRUE(rows[1].ends_with(",2,1,-1")) << rows[1];
    EXPECT_TRUE(rows[2].ends_with(",5,1,-1")) << rows[2];
    EXPECT_TRUE(rows[3].ends_with(",5,0,-1")) << rows[3];
    EXPECT_EQ(rows[4], "1700000000,5,0,32");
    EXPECT_NE(request("GET", "/api/history", l.cookie).body.find("[1700000000,5,0,32]"), std::string::npos);
}

TEST_F(Api, LocksAreReadWithTheLockManagersRules) {
    auto holder = start("sim-ctrl", {"-q"});  // any process that stays: a live owner
    struct lock_case {
        std::string file;
        std::string content;
        std::string shown;
    };
    // Kept apart from the holder because the binary lock is made of its four raw bytes and the pid
    // is needed again after the holder has stopped.
    int32_t binary = holder->pid();
    // The owner may be written as decimal text or as a raw 32-bit integer, and both must give the
    // same pid. A number without a process stays visible with an empty program, and content that
    // is no pid is shown as 0. The states below go with these entries by index.
    const lock_case cases[] = {
        {"LCK..ttyS0", std::to_string(holder->pid()) + "\n",
         "{\"device\":\"ttyS0\",\"pid\":" + std::to_string(holder->pid()) + ",\"program\":\"sim-ctrl\""},
        {"LCK..ttyS1", std::string(reinterpret_cast<const char *>(&binary), 4),
         "{\"device\":\"ttyS1\",\"pid\":" + std::to_string(holder->pid()) + ",\"program\":\"sim-ctrl\""},
        {"LCK..ttyUSB0", "999999\n", "{\"device\":\"ttyUSB0\",\"pid\":999999,\"program\":\"\""},
        {"LCK..ttyUSB1", "garbage", "{\"device\":\"ttyUSB1\",\"pid\":0,\"program\":\"\""},
    };
    const char *states[] = {"live", "live", "stale", "no owner"};
    for (const lock_case &c : cases)
        write_file("/var/lock/" + c.file, c.content);
    write_file("/var/lock/not-a-lock", "1\n");
    auto p = start_panel();
    login l = log_in();
    std::string body = request("GET", "/api/overview", l.cookie).body;
    for (size_t i = 0; i < std::size(cases); i++) {
        size_t at = body.find(cases[i].shown);
        ASSERT_NE(at, std::string::npos) << cases[i].shown << "\n" << body;
        // The search starts at this lock's entry, so that it does not find the state of an earlier
        // one. The 8 skips "state": with its quotes and colon, and the 2 makes room for the quotes
        // around the value.
        EXPECT_EQ(body.substr(body.find("\"state\":", at) + 8, strlen(states[i]) + 2),
                  std::string("\"") + states[i] + "\"")
            << cases[i].file;
    }
    EXPECT_EQ(body.find("not-a-lock"), std::string::npos);
    EXPECT_TRUE(file_exists("/var/lock/LCK..ttyUSB0")) << "a reader removes no stale lock";

    holder->stop();
    publish(kst, kst_text("3", "Idle", "OK"));  // a process's end is seen with the next change
    EXPECT_TRUE(eventually([&] {
        body = request("GET", "/api/overview", l.cookie).body;
        // The lock file is still there, so the pid stays and only the program name goes.
        return body.find("\"device\":\"ttyS0\",\"pid\":" + std::to_string(binary) + ",\"program\":\"\"") !=
               std::string::npos;
    })) << body;
}

TEST_F(Api, AddUserStoresASaltedHashAndReplacesTheEntry) {
    std::string first = read_file(users);
    EXPECT_EQ(first.rfind("alice:$argon2id$", 0), 0u) << first;
    // This is the first word of alice's password, which must not stand in the file as plain text.
    EXPECT_EQ(first.find("correct"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(users.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(run("boxpanel", {"--users", users, "--add-user", "bob"}, {.stdin_data = "bob's\n"}).status, 0);
    ASSERT_EQ(run("boxpanel", {"--users", users, "--add-user", "alice"}, {.stdin_data = "new one\n"}).status, 0);
    std::vector<std::string> lines = split_lines(read_file(users));
    // The second entry for alice replaces the one from SetUp and goes to the end, which puts bob
    // first.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("bob:", 0), 0u);
    EXPECT_EQ(lines[1].rfind("alice:", 0), 0u);
    EXPECT_NE(lines[1], split_lines(first)[0]) << "a new salt";

    auto p = start_panel();
    // The password goes into a form body, where a plus sign is a space, so this is the "new one"
    // given above.
    EXPECT_EQ(log_in("alice", "new+one").answer.status, 200);
    EXPECT_EQ(log_in("bob", "bob's").answer.status, 200);

    // A colon ends the name in the users file, so a name cannot contain one. Wrong arguments exit
    // with 2, a missing password with 1.
    EXPECT_EQ(run("boxpanel", {"--users", users, "--add-user", "no:colons"}, {.stdin_data = "x\n"}).status, 2);
    EXPECT_EQ(run("boxpanel", {"--users", users, "--add-user", "carol"}, {.stdin_data = ""}).status, 1);
    EXPECT_EQ(run("boxpanel", {"--listen", "nowhere"}).status, 2);
}

}  // namespace
