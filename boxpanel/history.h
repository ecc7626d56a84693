// SPDX-License-Identifier: Apache-2.0
// The history of the SBD modem: its signal level, its service and the result
// of each session, kept for 7 days in a small file under the history folder
// ("history.csv", one "time,signal,service,session" line per change) that
// survives restarts. The file is appended to, and rewritten through a
// temporary name when it holds too much.
#pragma once

#include "box_files.h"

#include <ctime>
#include <deque>
#include <mutex>
#include <string>

inline constexpr time_t history_span = 7 * 24 * 3600;
inline constexpr size_t history_max = 20000;  // records; the oldest go first

struct history_record {
    time_t time;
    int signal;   // 0-5; -1 unknown
    int service;  // 0 or 1; -1 unknown
    int session;  // the MO status of a session that ended at `time`; -1 for none
};

class history {
  public:
    // Reads what `dir`/history.csv holds; a missing folder is made.
    explicit history(std::string dir);

    // Records a change of the modem's signal, service or last session.
    void note(const status_file &modem, time_t now);

    std::deque<history_record> records() const;
    // The records as CSV with a header line.
    std::string csv() const;

  private:
    void load();
    void append(const history_record &r);
    void rewrite();
    void drop_old(time_t now);

    std::string path_;
    mutable std::mutex lock_;
    std::deque<history_record> records_;
    size_t appended_ = 0;  // lines appended since the file was last written whole
    history_record last_{0, -1, -1, -1};
    std::string last_session_;
    bool seen_ = false;  // whether a status file was noted since the start
};

// Parses one CSV line of the file; false for a line that is not a record.
bool history_parse(const char *line, history_record &out);
