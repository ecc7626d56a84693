// SPDX-License-Identifier: Apache-2.0
// MQTT link: publishes every queued MO message at QoS 1 to P/<IMEI>/mo (the
// raw bytes) and P/<IMEI>/mo/meta (its mo.jsonl line), deleting its state
// file once the broker acknowledged both; writes what arrives on P/<IMEI>/mt
// durably into that box's mt folder. One poll loop over the broker's socket
// and the watch of the queue; a lost broker is reconnected with back-off.
#include "mo_store.h"
#include "mqtt_queue.h"
#include "sbdground.h"

#include "dirwatch.h"
#include "sbdspool.h"
#include "svcnotify.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mosquitto.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int keepalive_s = 30;
constexpr size_t in_flight_max = 16;  // files published and not yet acknowledged
constexpr size_t record_max = 8192;   // a queued meta line and message
constexpr int reconnect_first_ms = 500;
constexpr int reconnect_max_ms = 30000;

struct link_state {
    mosquitto *mosq = nullptr;
    std::string dir;  // the queue in the state folder
    bool connected = false;
    std::map<int, std::string> mids;      // message id → queued file
    std::map<std::string, int> awaiting;  // queued file → acknowledgements still due
    std::string subscription;
};

void on_connect(mosquitto *mosq, void *arg, int rc) {
    auto *s = static_cast<link_state *>(arg);
    if (rc != 0) {
        TRACE(LOG_WARNING, "broker %s refused the connection: %s", settings.mqtt, mosquitto_connack_string(rc));
        return;
    }
    s->connected = true;
    // What was in flight when the link broke is published again: a
    // duplicate is allowed at QoS 1, a loss is not.
    s->mids.clear();
    s->awaiting.clear();
    TRACE(LOG_NOTICE, "connected to broker %s", settings.mqtt);
    int err = mosquitto_subscribe(mosq, nullptr, s->subscription.c_str(), 1);
    if (err != MOSQ_ERR_SUCCESS)
        TRACE(LOG_ERR, "subscribe %s failed: %s", s->subscription.c_str(), mosquitto_strerror(err));
}

void on_disconnect(mosquitto *, void *arg, int) { static_cast<link_state *>(arg)->connected = false; }

void on_publish(mosquitto *, void *arg, int mid) {
    auto *s = static_cast<link_state *>(arg);
    auto m = s->mids.find(mid);
    if (m == s->mids.end())
        return;
    std::string file = m->second;
    s->mids.erase(m);
    if (--s->awaiting[file] > 0)
        return;
    s->awaiting.erase(file);
    std::string path = s->dir + "/" + file;
    if (unlink(path.c_str()) != 0)
        TRACE(LOG_ERR, "unlink(%s) failed: %m", path.c_str());
}

// The IMEI of a topic P/<IMEI>/mt, or false.
bool mt_topic_imei(const char *topic, char (&imei)[sbdpush_imei_size + 1]) {
    size_t prefix = strlen(settings.mqtt_prefix);
    if (strncmp(topic, settings.mqtt_prefix, prefix) != 0 || topic[prefix] != '/')
        return false;
    const char *id = topic + prefix + 1;
    if (strlen(id) != sbdpush_imei_size + 3 || strcmp(id + sbdpush_imei_size, "/mt") != 0)
        return false;
    memcpy(imei, id, sbdpush_imei_size);
    imei[sbdpush_imei_size] = '\0';
    return sbdpush_valid_imei(imei);
}

// An MT message from the broker becomes the next file of the box's mt folder.
void on_message(mosquitto *, void *, const mosquitto_message *msg) {
    char imei[sbdpush_imei_size + 1];
    if (!mt_topic_imei(msg->topic, imei)) {
        TRACE(LOG_WARNING, "message on %s ignored: not <prefix>/<15-digit IMEI>/mt", msg->topic);
        return;
    }
    if (msg->payloadlen <= 0) {
        TRACE(LOG_WARNING, "empty MT message for IMEI %s ignored", imei);
        return;
    }
    char box[path_size], mt[path_size], name[sbdspool_name_size];
    snprintf(box, sizeof box, "%s/%s", settings.spool, imei);
    snprintf(mt, sizeof mt, "%s/%s/mt", settings.spool, imei);
    if (!make_box_dir(settings.spool, box) || !make_box_dir(box, mt))
        return;
    for (int attempt = 0; attempt < 3; attempt++) {
        if (!sbdspool_nextfilename(mt, name, sizeof name))
            return;
        int err = sbdspool_writefile(mt, name, msg->payload, static_cast<size_t>(msg->payloadlen), "mqtt_link",
                                     sbdspool_durability::synced);
        if (err == 0) {
            TRACE(LOG_NOTICE, "IMEI %s: MT message from the broker stored as %s (%d bytes)", imei, name,
                  msg->payloadlen);
            return;
        }
        if (err != EEXIST)
            return;
    }
}

// Publishes one queued file as its two messages.
void publish_file(link_state &s, const char *name) {
    std::string path = s.dir + "/" + name;
    static char record[record_max];
    ssize_t n = sbdspool_readfile(path.c_str(), record, sizeof record);
    const char *end = n > 0 ? static_cast<const char *>(memchr(record, '\n', static_cast<size_t>(n))) : nullptr;
    const char *imei = end ? strstr(record, "\"imei\":\"") : nullptr;
    char id[sbdpush_imei_size + 1] = "";
    if (imei && imei < end && end - imei > static_cast<long>(8 + sbdpush_imei_size)) {
        memcpy(id, imei + 8, sbdpush_imei_size);
        id[sbdpush_imei_size] = '\0';
    }
    if (!sbdpush_valid_imei(id)) {
        TRACE(LOG_ERR, "%s is not a queued message: removed", path.c_str());
        unlink(path.c_str());
        return;
    }
    size_t meta_len = static_cast<size_t>(end - record);
    const char *payload = end + 1;
    size_t payload_len = static_cast<size_t>(n) - meta_len - 1;
    char topic[512];
    int mids[2] = {0, 0};
    snprintf(topic, sizeof topic, "%s/%s/mo", settings.mqtt_prefix, id);
    int e1 = mosquitto_publish(s.mosq, &mids[0], topic, static_cast<int>(payload_len), payload, 1, false);
    snprintf(topic, sizeof topic, "%s/%s/mo/meta", settings.mqtt_prefix, id);
    int e2 = mosquitto_publish(s.mosq, &mids[1], topic, static_cast<int>(meta_len), record, 1, false);
    if (e1 != MOSQ_ERR_SUCCESS || e2 != MOSQ_ERR_SUCCESS) {
        TRACE(LOG_WARNING, "publish of %s failed: %s", name, mosquitto_strerror(e1 != MOSQ_ERR_SUCCESS ? e1 : e2));
        return;  // taken again once the broker is back
    }
    s.awaiting[name] = 2;
    s.mids[mids[0]] = name;
    s.mids[mids[1]] = name;
}

// Publishes queued files that are not in flight, oldest first.
void publish_queue(link_state &s) {
    if (!s.connected || s.awaiting.size() >= in_flight_max)
        return;
    dirent **list = nullptr;
    int n = scandir(s.dir.c_str(), &list, nullptr, alphasort);
    if (n < 0) {
        TRACE(LOG_ERR, "scandir(%s) failed: %m", s.dir.c_str());
        return;
    }
    for (int i = 0; i < n; i++) {
        const char *name = list[i]->d_name;
        long long number;
        if (s.awaiting.size() < in_flight_max && sbdspool_numbered(name, &number) && !sbdspool_temporary(name) &&
            !s.awaiting.count(name))
            publish_file(s, name);
        free(list[i]);
    }
    free(list);
}

}  // namespace

void *mqtt_link(void *) {
    static link_state s;
    s.dir = std::string(settings.state) + "/" + mqtt_outgoing_dir;
    s.subscription = std::string(settings.mqtt_prefix) + "/+/mt";
    sockaddr_in broker;
    parse_host_port(settings.mqtt, broker, true);
    char host[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &broker.sin_addr, host, sizeof host);
    // A fixed client id and a kept session: the broker holds MT messages
    // published while this server is away.
    std::string client_id = std::string("sbdground-") + settings.mqtt_prefix;
    s.mosq = mosquitto_new(client_id.c_str(), false, &s);
    if (!s.mosq)
        DIE("mosquitto_new failed: %m");
    mosquitto_connect_callback_set(s.mosq, on_connect);
    mosquitto_disconnect_callback_set(s.mosq, on_disconnect);
    mosquitto_publish_callback_set(s.mosq, on_publish);
    mosquitto_message_callback_set(s.mosq, on_message);

    dirwatch watch;
    watch.add(s.dir.c_str(), IN_MOVED_TO);
    int pause_ms = 0;
    int64_t next_connect = 0;
    bool have_socket = false;
    svc_watchdog &watchdog = svc_process_watchdog();
    int alive_id = watchdog.join();
    for (;;) {
        watchdog.alive(alive_id);
        if (!have_socket && monotonic_ms() >= next_connect) {
            int err = mosquitto_connect_async(s.mosq, host, ntohs(broker.sin_port), keepalive_s);
            have_socket = err == MOSQ_ERR_SUCCESS;
            if (!have_socket) {
                pause_ms = std::clamp(pause_ms * 2, reconnect_first_ms, reconnect_max_ms);
                next_connect = monotonic_ms() + pause_ms;
                TRACE(LOG_WARNING, "broker %s: %s; next try in %d ms", settings.mqtt,
                      err == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(err), pause_ms);
            }
        }
        int sock = have_socket ? mosquitto_socket(s.mosq) : -1;
        pollfd fds[2] = {{watch.fd(), POLLIN, 0}, {sock, POLLIN, 0}};
        if (sock >= 0 && mosquitto_want_write(s.mosq))
            fds[1].events |= POLLOUT;
        // Connected, it wakes for the broker, the queue's watch and the
        // keep-alive only.
        int timeout = have_socket ? keepalive_s * 1000 / 2
                                  : static_cast<int>(std::max<int64_t>(0, next_connect - monotonic_ms()));
        if (watchdog.wait_ms() >= 0)
            timeout = std::min(timeout, watchdog.wait_ms());
        poll(fds, sock >= 0 ? 2 : 1, timeout);
        int err = MOSQ_ERR_SUCCESS;
        if (sock >= 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)))
            err = mosquitto_loop_read(s.mosq, 1);
        if (err == MOSQ_ERR_SUCCESS && sock >= 0 && (fds[1].revents & POLLOUT))
            err = mosquitto_loop_write(s.mosq, 1);
        if (err == MOSQ_ERR_SUCCESS && have_socket)
            err = mosquitto_loop_misc(s.mosq);
        if (have_socket && err != MOSQ_ERR_SUCCESS) {
            if (s.connected || pause_ms == 0)
                TRACE(LOG_WARNING, "broker %s lost: %s", settings.mqtt,
                      err == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(err));
            s.connected = false;
            have_socket = false;
            mosquitto_disconnect(s.mosq);
            pause_ms = std::clamp(pause_ms * 2, reconnect_first_ms, reconnect_max_ms);
            next_connect = monotonic_ms() + pause_ms;
        } else if (s.connected) {
            pause_ms = 0;
        }
        dirwatch_event ev;
        while (watch.next(ev)) {
        }
        publish_queue(s);
    }
}
