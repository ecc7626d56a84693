// SPDX-License-Identifier: Apache-2.0
// Session table and login throttle.
#include "sessions.h"

#include <algorithm>
#include <sodium.h>

// Keeps the sessions and the failed logins in memory, each table under its own mutex. Ages come
// from the steady clock, so setting the system time neither ends nor prolongs a session. open,
// find and close follow a session through its life; failed and succeeded keep the counts behind
// the login delays. No timer runs: old entries are dropped when open or failed is next called.
std::string random_token() {
    unsigned char raw[token_hex / 2];
    randombytes_buf(raw, sizeof raw);
    char hex[token_hex + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    return hex;
}

bool tokens_equal(const std::string &a, const std::string &b) {
    // The lengths are checked first because sodium_memcmp reads token_hex bytes from both sides.
    // An empty token therefore matches nothing.
    return a.size() == token_hex && b.size() == token_hex && sodium_memcmp(a.data(), b.data(), token_hex) == 0;
}

std::string session_table::open(const std::string &user) {
    std::lock_guard<std::mutex> hold(lock_);
    auto now = std::chrono::steady_clock::now();
    std::erase_if(entries_, [&](const entry &e) { return now - e.opened > session_lifetime; });
    // New sessions are added at the end, so the front is the oldest.
    if (entries_.size() >= sessions_max)
        entries_.erase(entries_.begin());  // the oldest
    entries_.push_back({random_token(), {user, random_token()}, now});
    return entries_.back().token;
}

bool session_table::find(const std::string &token, session_info &out) {
    std::lock_guard<std::mutex> hold(lock_);
    auto now = std::chrono::steady_clock::now();
    for (const entry &e : entries_) {
        // The age is checked here too, since an expired entry stays in the table until the next
        // open.
        if (tokens_equal(e.token, token) && now - e.opened <= session_lifetime) {
            out = e.info;
            return true;
        }
    }
    return false;
}

void session_table::close(const std::string &token) {
    std::lock_guard<std::mutex> hold(lock_);
    std::erase_if(entries_, [&](const entry &e) { return tokens_equal(e.token, token); });
}

std::chrono::milliseconds login_throttle::failed(const std::string &address) {
    std::lock_guard<std::mutex> hold(lock_);
    auto now = std::chrono::steady_clock::now();
    std::erase_if(entries_, [&](const entry &e) { return now - e.last > std::chrono::minutes(15); });
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const entry &e) { return e.address == address; });
    if (it == entries_.end()) {
        if (entries_.size() >= max_addresses)
            entries_.erase(entries_.begin());
        entries_.push_back({address, 0, now});
        // push_back may move the entries, so the iterator is taken anew.
        it = entries_.end() - 1;
    }
    it->failures++;
    it->last = now;
    // The count is at least 1 here, so the subtraction cannot wrap. Failures 1, 2 and 5 give
    // shifts 0, 1 and 4, that is 1000, 2000 and 16000 ms; later ones stay at 16000.
    unsigned shift = std::min(it->failures - 1, 4u);
    return std::chrono::milliseconds(1000u << shift);
}

void login_throttle::succeeded(const std::string &address) {
    std::lock_guard<std::mutex> hold(lock_);
    std::erase_if(entries_, [&](const entry &e) { return e.address == address; });
}
