// SPDX-License-Identifier: Apache-2.0
// JSON and metrics texts.
#include "overview.h"

#include "json_printer.h"
#include "memory_stream.h"

#include <cstdlib>
#include <cstring>

namespace {

// Turns the snapshot, the hub's records and the history into JSON and Prometheus text. Each public
// function but trace_jsonl prints piece by piece into a memory_stream and returns its text; if the
// stream cannot be made, the answer is "{}", or an empty text for the metrics. In lists the comma
// goes before each element but the first, so an empty list stays valid. Free text goes through
// str, which writes the quotes as well.
void str(FILE *f, const std::string &text) { dpl::writeJsonString(f, text.data(), text.size()); }

// A status file as {"present":..,"fields":{key: value, ...}}.
void status_object(FILE *f, const status_file &file) {
    fprintf(f, "{\"present\":%s,\"fields\":{", file.present ? "true" : "false");
    bool first = true;
    for (const status_pair &p : file.pairs) {
        fputs(first ? "" : ",", f);
        first = false;
        str(f, p.key);
        fputc(':', f);
        str(f, p.value);
    }
    fputs("}}", f);
}

// Ages count from the caller's now, so both queues of one answer share the same moment; a file
// dated in the future gets a negative age. "count" is printed from its own field, not from the
// length of entries.
void queue_array(FILE *f, const queue_view &q, time_t now) {
    fprintf(f, "{\"present\":%s,\"count\":%zu,\"entries\":[", q.present ? "true" : "false", q.count);
    for (size_t i = 0; i < q.entries.size(); i++) {
        const queue_entry &e = q.entries[i];
        fputs(i ? "," : "", f);
        fputs("{\"name\":", f);
        str(f, e.name);
        fprintf(f, ",\"size\":%lld,\"age\":%lld}", e.size, static_cast<long long>(now - e.mtime));
    }
    fputs("]}", f);
}

// A number of a status file for a metric; false when absent or no number.
bool metric_value(const std::string &text, double &out) {
    // Without this check strtod would stop at the ending NUL at once, and an absent figure would
    // pass as 0.
    if (text.empty())
        return false;
    char *end = nullptr;
    out = strtod(text.c_str(), &end);
    // strtod leaves end at the first character it cannot use, so "3" passes and "3 dB" does not.
    return *end == '\0';
}

void metric(FILE *f, const char *name, const char *type, const char *help, double value) {
    // 17 significant digits are enough to read a double back unchanged. Whole numbers of up to 17
    // digits print without a point: 3 gives "3", while 0.1 gives "0.10000000000000001".
    fprintf(f, "# HELP %s %s\n# TYPE %s %s\n%s %.17g\n", name, help, name, type, name, value);
}

}  // namespace

std::string overview_json(const box_snapshot &b, const hub_counters &c) {
    memory_stream m;
    if (!m.ok())
        return "{}";
    FILE *f = m.file();
    fputs("{\"kst\":", f);
    status_object(f, b.kst);
    fputs(",\"sms_error\":", f);
    str(f, b.sms_error);
    // The LED's name is printed without escaping, so it must hold no quote or backslash. The same
    // goes for the daemon names and lock states below.
    fprintf(f, ",\"led\":{\"state\":%d,\"name\":\"%s\"}", b.led.state, b.led.name());
    fputs(",\"sbd\":", f);
    status_object(f, b.modem);
    fputs(",\"callerid\":", f);
    str(f, b.callerid);
    fprintf(f,
            ",\"tunnel\":{\"present\":%s,\"rx_packets\":%llu,\"tx_packets\":%llu,\"rx_bytes\":%llu,"
            "\"tx_bytes\":%llu}",
            b.tunnel.present ? "true" : "false", b.tunnel.rx_packets, b.tunnel.tx_packets, b.tunnel.rx_bytes,
            b.tunnel.tx_bytes);
    fputs(",\"daemons\":[", f);
    for (size_t i = 0; i < b.daemons.size(); i++)
        fprintf(f, "%s{\"name\":\"%s\",\"pid\":%d}", i ? "," : "", b.daemons[i].name, b.daemons[i].pid);
    fputs("],\"locks\":[", f);
    // One reading of the clock serves all the locks, so their ages can be compared.
    time_t now = time(nullptr);
    for (size_t i = 0; i < b.locks.size(); i++) {
        const lock_view &l = b.locks[i];
        fputs(i ? ",{\"device\":" : "{\"device\":", f);
        str(f, l.device);
        fprintf(f, ",\"pid\":%d,\"program\":", l.pid);
        str(f, l.program);
        fprintf(f, ",\"age\":%lld,\"state\":\"%s\"}", static_cast<long long>(now - l.mtime), l.state);
    }
    fprintf(f, "],\"counters\":{\"datagrams\":%llu,\"mt\":%llu,\"mo\":%llu,\"bridge\":%s}}", c.datagrams, c.mt,
            c.mo, c.bridge_connected ? "true" : "false");
    return m.text();
}

// Joins two sources: the outbox and inbox queues come from the snapshot, the "mt" and "sent" lists
// from the messages the hub has recorded.
std::string messages_json(const box_snapshot &b, const hub &shared, size_t mo_max) {
    memory_stream m;
    if (!m.ok())
        return "{}";
    FILE *f = m.file();
    time_t now = time(nullptr);
    fprintf(f, "{\"mo_max\":%zu,\"outbox\":", mo_max);
    queue_array(f, b.outbox, now);
    fputs(",\"inbox\":", f);
    queue_array(f, b.inbox, now);
    fputs(",\"mt\":[", f);
    bool first = true;
    for (const mt_message &mt : shared.mt()) {
        fprintf(f, "%s{\"time\":%lld,\"size\":%zu,\"text\":", first ? "" : ",", static_cast<long long>(mt.time),
                mt.data.size());
        first = false;
        str(f, mt.data);
        fputs(",\"hex\":\"", f);
        // The unsigned type matters: where char is signed, byte e9 would reach printf as a
        // negative int and print as "ffffffe9" instead of "e9".
        for (unsigned char ch : mt.data)
            fprintf(f, "%02x", ch);
        fputs("\"}", f);
    }
    fputs("],\"sent\":[", f);
    first = true;
    for (const mo_record &r : shared.mo()) {
        fprintf(f, "%s{\"time\":%lld,\"user\":", first ? "" : ",", static_cast<long long>(r.time));
        first = false;
        str(f, r.user);
        fputs(",\"name\":", f);
        str(f, r.name);
        fprintf(f, ",\"size\":%zu}", r.size);
    }
    fprintf(f, "],\"bridge\":%s}", shared.counters().bridge_connected ? "true" : "false");
    return m.text();
}

std::string trace_json(const hub &shared, uint64_t seq) {
    memory_stream m;
    if (!m.ok())
        return "{}";
    FILE *f = m.file();
    fputs("{\"lines\":[", f);
    bool first = true;
    // A reader that passes the last "seq" it received gets just the newer lines, or an empty list
    // when there are none.
    for (const trace_line &l : shared.trace_after(seq)) {
        fprintf(f, "%s{\"seq\":%llu,\"text\":", first ? "" : ",", static_cast<unsigned long long>(l.seq));
        first = false;
        str(f, l.text);
        fputc('}', f);
    }
    fputs("]}", f);
    return m.text();
}

std::string trace_jsonl(const hub &shared) {
    std::string out;
    for (const trace_line &l : shared.trace_after(0))
        out += l.json + "\n";
    return out;
}

std::string history_json(const history &h) {
    memory_stream m;
    if (!m.ok())
        return "{}";
    FILE *f = m.file();
    fprintf(f, "{\"now\":%lld,\"span\":%lld,\"records\":[", static_cast<long long>(time(nullptr)),
            static_cast<long long>(history_span));
    bool first = true;
    for (const history_record &r : h.records()) {
        // A record is a bare array, so its order is part of the format: time, signal, service,
        // session, as in [1700000000,4,1,0]. Readers must pick the values by position.
        fprintf(f, "%s[%lld,%d,%d,%d]", first ? "" : ",", static_cast<long long>(r.time), r.signal, r.service,
                r.session);
        first = false;
    }
    fputs("]}", f);
    return m.text();
}

// The figures read from the status files, in the order /metrics shows them;
// a figure the file does not hold (yet) is left out.
struct file_metric {
    // A pointer to a member of box_snapshot: it names which status file to read without needing a
    // snapshot, so the table can be constexpr. metrics_text applies it to the snapshot it is
    // given.
    status_file box_snapshot::*file;
    const char *key;
    const char *name;
    const char *type;
    const char *help;
};

// Each row pairs a key with the file it is looked up in; the handset's file is asked for "Signal",
// the transceiver's for "signal". A further figure from these files needs only a new row.
constexpr file_metric file_metrics[] = {
    {&box_snapshot::kst, "Signal", "boxpanel_handset_signal", "gauge", "Signal level the status daemon reports (0-5)."},
    {&box_snapshot::modem, "signal", "boxpanel_sbd_signal", "gauge",
      "Signal bars of the SBD transceiver (0-5, -1 unknown)."},
    {&box_snapshot::modem, "service", "boxpanel_sbd_service", "gauge",
      "Whether the satellite network is in service (0/1)."},
    {&box_snapshot::modem, "sent", "boxpanel_sbd_sent_total", "counter", "MO messages the transceiver sent."},
    {&box_snapshot::modem, "received", "boxpanel_sbd_received_total", "counter",
      "MT messages the transceiver received."},
    {&box_snapshot::modem, "failed_sessions", "boxpanel_sbd_failed_sessions_total", "counter",
      "SBD sessions that failed."},
    {&box_snapshot::modem, "momsn", "boxpanel_sbd_momsn", "gauge", "Sequence number of the last MO message."},
    {&box_snapshot::modem, "budget_left", "boxpanel_sbd_budget_left", "gauge", "Messages left in the sending budget."},
};

std::string metrics_text(const box_snapshot &b, const hub_counters &c) {
    memory_stream m;
    if (!m.ok())
        return "";
    FILE *f = m.file();
    for (const file_metric &m : file_metrics) {
        double v;
        // The brackets are needed because .* binds less tightly than the call of get. A value that
        // is no number skips the whole metric, HELP and TYPE lines included. Inside this loop m is
        // the table row and hides the stream, so f has to be taken before it.
        if (metric_value((b.*m.file).get(m.key), v))
            metric(f, m.name, m.type, m.help, v);
    }
    // Written out here because two samples share one name: metric() would repeat the HELP and TYPE
    // lines, and the format allows them once for a name.
    fputs("# HELP boxpanel_queue_messages Messages waiting in a spool queue.\n"
          "# TYPE boxpanel_queue_messages gauge\n", f);
    fprintf(f, "boxpanel_queue_messages{queue=\"outbox\"} %zu\n", b.outbox.count);
    fprintf(f, "boxpanel_queue_messages{queue=\"inbox\"} %zu\n", b.inbox.count);
    metric(f, "boxpanel_led_state", "gauge", "The status LED: 0 on, 1 off, 2 fast blink, 3 slow blink, -1 unknown.",
           b.led.state);
    // The value passes through a double, which holds whole numbers exactly up to 2^53.
    metric(f, "boxpanel_dpl_datagrams_total", "counter", "DPL datagrams seen on the link.",
           static_cast<double>(c.datagrams));
    metric(f, "boxpanel_mt_messages_total", "counter", "MT messages received from the bridge.",
           static_cast<double>(c.mt));
    metric(f, "boxpanel_mo_messages_total", "counter", "MO messages sent from the console.",
           static_cast<double>(c.mo));
    return m.text();
}
