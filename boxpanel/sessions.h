// SPDX-License-Identifier: Apache-2.0
// Login sessions: a random token in a cookie names the session; each session
// has its own random CSRF token, which every request that changes something
// must carry. Failed logins are counted per client address and slow down
// the next answers to that address.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

inline constexpr size_t sessions_max = 64;             // the oldest goes when a new one needs room
inline constexpr std::chrono::hours session_lifetime{12};
inline constexpr size_t token_hex = 64;                // 32 random bytes

struct session_info {
    std::string user;
    std::string csrf;
};

class session_table {
  public:
    // A new session of `user`; returns its token.
    std::string open(const std::string &user);
    // The session of `token`, when it exists and has not expired.
    bool find(const std::string &token, session_info &out);
    void close(const std::string &token);

  private:
    struct entry {
        std::string token;
        session_info info;
        std::chrono::steady_clock::time_point opened;
    };
    std::mutex lock_;
    std::vector<entry> entries_;
};

// Failed logins per client address, forgotten after a quiet quarter hour.
class login_throttle {
  public:
    // How long the answer to a failed login from `address` waits: one second
    // for the first failure, doubling with each further one up to 16.
    std::chrono::milliseconds failed(const std::string &address);
    void succeeded(const std::string &address);

  private:
    struct entry {
        std::string address;
        unsigned failures;
        std::chrono::steady_clock::time_point last;
    };
    static constexpr size_t max_addresses = 256;
    std::mutex lock_;
    std::vector<entry> entries_;
};

// A random token of token_hex hexadecimal digits.
std::string random_token();
// Compares two tokens in time that does not depend on where they differ.
bool tokens_equal(const std::string &a, const std::string &b);
