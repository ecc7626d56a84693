// SPDX-License-Identifier: Apache-2.0
// The users file: one "name:hash" line per user, the hash an Argon2id
// string (salt and costs inside). Read anew at every login, so a user added
// while boxpanel runs can log in at once.
#pragma once

#include <cstddef>
#include <string>

inline constexpr size_t users_max_name = 32;
inline constexpr size_t users_max_file = 64 * 1024;  // a longer file is refused
inline constexpr size_t users_max_password = 1024;

// Letters, digits, '.', '_' and '-', 1 to users_max_name bytes.
bool users_valid_name(const char *name);

// Stores `name` with the hash of `password`, replacing an entry of that name;
// the file is rewritten through a temporary name, mode 0600. Returns 0 or an
// errno value.
int users_add(const char *path, const char *name, const std::string &password);

// True when the file holds `name` and `password` matches its hash. One check
// runs at a time: each takes the hash's memory cost.
bool users_check(const char *path, const std::string &name, const std::string &password);
