// SPDX-License-Identifier: Apache-2.0
// Reading netprobe's standard error as records, for the black-box tests.
#pragma once

#include "testkit.h"

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace netprobe_test {

// The lines of `err` with their "%06lu.%06lu: " time stamps removed.
inline std::vector<std::string> records(const std::string &err) {
    static const std::regex stamp("^[0-9]{6}\\.[0-9]{6}: ");
    std::vector<std::string> lines;
    for (const std::string &line : testkit::split_lines(err))
        lines.push_back(std::regex_replace(line, stamp, "", std::regex_constants::format_first_only));
    return lines;
}

// Passes when every expected line stands in `err`, in this order (other lines
// may come between them).
inline testing::AssertionResult has_in_order(const std::string &err, const std::vector<std::string> &expected) {
    std::vector<std::string> lines = records(err);
    auto at = lines.begin();
    for (const std::string &want : expected) {
        at = std::find(at, lines.end(), want);
        if (at == lines.end())
            return testing::AssertionFailure() << "missing or out of order: \"" << want << "\"\nin:\n" << err;
        ++at;
    }
    return testing::AssertionSuccess();
}

}  // namespace netprobe_test
