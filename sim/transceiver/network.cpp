// SPDX-License-Identifier: Apache-2.0
// The simulated satellite network: gateway MT queues, routes, MO record.
#include "network.h"

#include "log.h"
#include "sbdspool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes the message as <record_dir>/<IMEI>/<MOMSN>.sbd through a ".tmp" name.
void record_mo(const Network &net, const MoMessage &mo) {
    std::string dir = net.record_dir + "/" + mo.imei;
    // The directory exists from the second message on, so EEXIST is the usual case.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        TRACE(LOG_ERR, "mkdir(\"%s\"): %m", dir.c_str());
        return;
    }
    char name[16];
    // Zero-padded to five digits, the width of 65535, so names sort by number: 7 becomes
    // "00007.sbd".
    snprintf(name, sizeof name, "%05u.sbd", static_cast<unsigned>(mo.momsn));
    std::string path = dir + "/" + name;
    // A wrapped MOMSN replaces the old record of that number.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        TRACE(LOG_ERR, "unlink(\"%s\"): %m", path.c_str());
    int rc = sbdspool_writefile(dir.c_str(), name, mo.data.data(), mo.data.size(), __func__);
    if (rc != 0)
        TRACE(LOG_ERR, "record %s/%s: %s", dir.c_str(), name, strerror(rc));
}

}  // namespace

// An IMEI that is already known keeps its mailbox, queue and numbering.
void network_add_imei(Network &net, const std::string &imei) { net.mailboxes.try_emplace(imei); }

void network_mo_arrived(Network &net, const std::string &imei, uint16_t momsn,
                        std::span<const uint8_t> data) {
    // `mo` only views the caller's bytes; a listener that needs them after its call has to copy
    // them.
    MoMessage mo{imei, momsn, data};
    // An unknown sender is not counted, but its message is still recorded, routed and passed on.
    auto box = net.mailboxes.find(imei);
    if (box != net.mailboxes.end())
        box->second.mo_received++;
    if (!net.record_dir.empty())
        record_mo(net, mo);
    for (const NetworkRoute &route : net.routes) {
        if (route.from != imei)
            continue;
        // Routing queues directly and does not go through network_mo_arrived, so the routes A=B
        // and B=A cannot send a message round in circles. A refused message is logged and the
        // remaining routes are still tried.
        int rc = network_queue_mt(net, route.to, data);
        if (rc != 0)
            TRACE(LOG_WARNING, "route %s=%s: %s", route.from.c_str(), route.to.c_str(), strerror(rc));
    }
    for (const auto &listener : net.mo_listeners)
        listener(mo);
}

int network_queue_mt(Network &net, const std::string &imei, std::span<const uint8_t> data) {
    auto box = net.mailboxes.find(imei);
    if (box == net.mailboxes.end())
        return ENOENT;
    if (data.size() > network_mt_max)
        return EMSGSIZE;
    GatewayMailbox &mb = box->second;
    if (mb.queue.size() >= network_mt_queue_max)
        return ENOBUFS;
    // The number is taken only once the message is accepted, so refusals leave no gaps. It is 16
    // bits wide and goes from 65535 to 0.
    mb.queue.push_back(MtMessage{std::vector<uint8_t>(data.begin(), data.end()), mb.next_mtmsn++});
    // Called after the push, so the hook already finds the message in the queue.
    if (net.on_mt_queued)
        net.on_mt_queued(imei);
    return 0;
}

// Leaves `out` untouched when it returns false; an unknown IMEI looks the same as an empty queue.
bool network_take_mt(Network &net, const std::string &imei, MtMessage &out) {
    auto box = net.mailboxes.find(imei);
    if (box == net.mailboxes.end() || box->second.queue.empty())
        return false;
    out = std::move(box->second.queue.front());
    box->second.queue.pop_front();
    return true;
}

size_t network_mt_waiting(const Network &net, const std::string &imei) {
    auto box = net.mailboxes.find(imei);
    return box == net.mailboxes.end() ? 0 : box->second.queue.size();
}
