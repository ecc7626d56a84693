// SPDX-License-Identifier: Apache-2.0
// A stdio stream into a growing buffer (open_memstream), closed and freed
// with its owner: the JSON and the lines boxpanel writes with printf.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

class memory_stream {
  public:
    memory_stream() : file_(open_memstream(&data_, &size_)) {}
    ~memory_stream() {
        if (file_)
            fclose(file_);
        free(data_);
    }
    memory_stream(const memory_stream &) = delete;
    memory_stream &operator=(const memory_stream &) = delete;

    // False when the stream could not be made; file() is then nullptr.
    bool ok() const { return file_ != nullptr; }
    FILE *file() const { return file_; }

    // Everything written so far.
    std::string text() {
        if (!file_ || fflush(file_) != 0)
            return {};
        return std::string(data_, size_);
    }
    // Everything written, split into lines without their ends.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        std::string all = text();
        size_t at = 0;
        while (at < all.size()) {
            size_t end = all.find('\n', at);
            if (end == std::string::npos)
                end = all.size();
            out.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }

  private:
    char *data_ = nullptr;
    size_t size_ = 0;
    FILE *file_;
};
