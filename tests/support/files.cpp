// SPDX-License-Identifier: Apache-2.0
// Bytes and files for black-box tests.
#include "testkit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testkit {

// Converts test data between numbers, hex text, byte strings and files, without keeping any state
// between calls. Reading and writing a file throw std::runtime_error on failure, so a test stops
// there instead of comparing wrong data. The others are lenient: a folder that cannot be opened
// lists as empty, and characters that are not hex digits are skipped.
std::string bytes(std::initializer_list<int> values) {
    std::string data;
    for (int v : values)
        data.push_back(static_cast<char>(v));
    return data;
}

// Digits are paired in the order they come, whatever stands between them: "F1 81" and "F181" give
// the same two bytes. A last digit without a partner adds nothing.
std::string from_hex(std::string_view hex) {
    std::string data;
    int high = -1;
    for (char c : hex) {
        int v = isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : isxdigit(static_cast<unsigned char>(c)) ? (tolower(c) - 'a' + 10)
                                                          : -1;
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            // For "F1", high is 15 and v is 1, so the byte is 15 * 16 + 1 = 241.
            data.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    return data;
}

std::string to_hex(std::string_view data) {
    std::string text;
    char two[4];
    // Taking each byte as unsigned matters from 0x80 up: a negative char would be widened and
    // print as ffffff81 instead of 81.
    for (unsigned char c : data) {
        snprintf(two, sizeof two, "%02x", c);
        if (!text.empty())
            text += ' ';
        text += two;
    }
    return text;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

bool file_exists(const std::string &path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as existing even when its target does
    // not.
    return lstat(path.c_str(), &st) == 0;
}

void write_file(const std::string &path, std::string_view data, unsigned mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path + ": " + strerror(errno));
    ssize_t n = write(fd, data.data(), data.size());
    // open applies the umask to the mode and ignores it for a file that already exists; this sets
    // the exact mode in both cases.
    fchmod(fd, mode);
    close(fd);
    if (n != static_cast<ssize_t>(data.size()))
        throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> list_dir(const std::string &path) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *entry = readdir(dir))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        closedir(dir);
    }
    // readdir promises no order, and tests compare the list with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        // The last line may lack its newline. "a\nb\n" gives two lines, as a final newline adds no
        // empty one, while "a\n\nb" gives three.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace testkit
