// SPDX-License-Identifier: Apache-2.0
// Splitting the transceiver's byte stream into lines and +SBDRB blocks.
#include "sbdat.h"

#include <cstring>

namespace {

bool equals(std::span<const uint8_t> line, const char *word) {
    size_t len = strlen(word);
    return line.size() == len && memcmp(line.data(), word, len) == 0;
}

bool starts_with(std::span<const uint8_t> line, const char *word) {
    size_t len = strlen(word);
    return line.size() >= len && memcmp(line.data(), word, len) == 0;
}

// Results and unsolicited lines by their exact text; numeric results are
// taken in either mode, since no information line of the set is a lone 0 or
// 4 except the status digits, which the caller asks for by position.
struct word_kind {
    const char *word;
    at_kind kind;
};
constexpr word_kind words[] = {
    {"OK", at_kind::ok},       {"0", at_kind::ok},         {"ERROR", at_kind::error},
    {"4", at_kind::error},     {"READY", at_kind::ready},  {"SBDRING", at_kind::ring},
};

void classify(at_record &out) {
    for (const auto &w : words)
        if (equals(out.text, w.word)) {
            out.kind = w.kind;
            return;
        }
    long numbers[2];
    if (at_numbers(out.text, "+CIEV:", numbers, 2)) {
        out.kind = at_kind::indicator;
        out.indicator = numbers[0];
        out.value = numbers[1];
    } else if (starts_with(out.text, "AT") || starts_with(out.text, "at")) {
        out.kind = at_kind::echo;
    } else {
        out.kind = at_kind::info;
    }
}

}  // namespace

uint16_t at_checksum(std::span<const uint8_t> data) {
    uint32_t sum = 0;
    for (uint8_t byte : data)
        sum += byte;
    return static_cast<uint16_t>(sum);
}

void at_reader::expect_binary() {
    mode_ = mode::binary_wait;
    block_len_ = 0;
    block_need_ = 0;
}

void at_reader::reset() {
    mode_ = mode::lines;
    line_len_ = 0;
    line_cut_ = false;
    line_bad_ = false;
    block_len_ = 0;
    block_need_ = 0;
}

bool at_reader::end_line(at_record &out) {
    if (line_len_ == 0 && !line_cut_) {
        line_bad_ = false;
        return false;  // the empty lines that frame verbose replies
    }
    out = at_record{at_kind::garbage, std::span<const uint8_t>(line_, line_len_)};
    if (!line_cut_ && !line_bad_)
        classify(out);
    line_len_ = 0;
    line_cut_ = false;
    line_bad_ = false;
    return true;
}

bool at_reader::take_block_byte(uint8_t byte, at_record &out) {
    block_[block_len_++] = byte;
    if (block_len_ == 2) {
        size_t len = static_cast<size_t>(block_[0]) << 8 | block_[1];
        if (len > at_mt_max) {
            mode_ = mode::lines;
            out = at_record{at_kind::garbage, std::span<const uint8_t>(block_, 2)};
            return true;
        }
        block_need_ = len + 4;
    }
    if (block_len_ < 4 || block_len_ < block_need_)
        return false;
    size_t len = block_need_ - 4;
    auto message = std::span<const uint8_t>(block_ + 2, len);
    uint16_t sum = static_cast<uint16_t>(block_[2 + len] << 8 | block_[3 + len]);
    out = at_record{at_kind::binary, message};
    out.checksum_ok = at_checksum(message) == sum;
    mode_ = mode::lines;
    return true;
}

bool at_reader::next(std::span<const uint8_t> &in, at_record &out) {
    while (!in.empty()) {
        uint8_t byte = in.front();
        in = in.subspan(1);
        if (mode_ == mode::binary) {
            if (take_block_byte(byte, out))
                return true;
            continue;
        }
        // A block's length starts with a byte below 8 (at most at_mt_max),
        // which no text line begins with.
        if (mode_ == mode::binary_wait && line_len_ == 0 && !line_cut_ && byte < 0x08) {
            mode_ = mode::binary;
            take_block_byte(byte, out);
            continue;
        }
        if (byte == '\r' || byte == '\n') {
            if (end_line(out))
                return true;
            continue;
        }
        if (line_len_ < sizeof line_)
            line_[line_len_++] = byte;
        else
            line_cut_ = true;
        if (byte < 0x20 || byte > 0x7e)
            line_bad_ = true;
    }
    return false;
}
