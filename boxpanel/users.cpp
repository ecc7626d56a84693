// SPDX-License-Identifier: Apache-2.0
// The users file and its Argon2id hashes (libsodium).
#include "users.h"

#include "unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The hash's costs: 3 passes over 8 MiB. A box has little memory, and a
// login answers within a second on its CPU.
constexpr unsigned long long hash_ops = 3;
constexpr size_t hash_mem = 8u << 20;

std::mutex checking;

// The whole file, at most users_max_file bytes; false when it cannot be read
// or is longer. A missing file reads as empty.
bool read_users(const char *path, std::string &text, bool &missing) {
    missing = false;
    unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        missing = errno == ENOENT;
        return missing;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (text.size() + static_cast<size_t>(n) > users_max_file)
            return false;
        text.append(buffer, static_cast<size_t>(n));
    }
}

// The hash of `name` in `text`, or an empty text.
std::string find_hash(const std::string &text, const std::string &name) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (end - at > name.size() && text.compare(at, name.size(), name) == 0 && text[at + name.size()] == ':')
            return text.substr(at + name.size() + 1, end - at - name.size() - 1);
        at = end + 1;
    }
    return {};
}

int write_all(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

bool users_valid_name(const char *name) {
    size_t n = strlen(name);
    if (n == 0 || n > users_max_name)
        return false;
    for (size_t i = 0; i < n; i++) {
        char c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

int users_add(const char *path, const char *name, const std::string &password) {
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(hash, password.data(), password.size(), hash_ops, hash_mem,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return ENOMEM;
    std::string text;
    bool missing;
    if (!read_users(path, text, missing))
        return errno ? errno : EFBIG;
    // Every other line kept as it is; this name's line replaced.
    std::string out;
    std::string prefix = std::string(name) + ":";
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(at, prefix.size(), prefix) != 0 && end > at)
            out.append(text, at, end - at).push_back('\n');
        at = end + 1;
    }
    out += prefix + hash + "\n";

    std::string tmp = std::string(path) + ".tmp";
    unique_fd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return errno;
    int err = write_all(fd.get(), out);
    if (!err && fsync(fd.get()) != 0)
        err = errno;
    fd.reset();
    if (!err && rename(tmp.c_str(), path) != 0)
        err = errno;
    if (err)
        unlink(tmp.c_str());
    return err;
}

bool users_check(const char *path, const std::string &name, const std::string &password) {
    if (!users_valid_name(name.c_str()) || password.size() > users_max_password)
        return false;
    std::string text;
    bool missing;
    if (!read_users(path, text, missing))
        return false;
    std::string hash = find_hash(text, name);
    std::lock_guard<std::mutex> one_at_a_time(checking);
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) {
        // An unknown name costs what a known one does, so that timing does
        // not tell which names exist.
        static char dummy[crypto_pwhash_STRBYTES];
        if (!dummy[0] && crypto_pwhash_str_alg(dummy, "x", 1, hash_ops, hash_mem, crypto_pwhash_ALG_ARGON2ID13) != 0)
            dummy[0] = '\0';
        [[maybe_unused]] bool spent = dummy[0] && crypto_pwhash_str_verify(dummy, password.data(), password.size());
        return false;
    }
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}
