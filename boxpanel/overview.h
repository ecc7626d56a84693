// SPDX-License-Identifier: Apache-2.0
// The JSON behind each page and the Prometheus text of /metrics, written
// from the hub's records.
#pragma once

#include "history.h"
#include "hub.h"

#include <string>

std::string overview_json(const box_snapshot &b, const hub_counters &c);
std::string messages_json(const box_snapshot &b, const hub &shared, size_t mo_max);
// Trace lines after `seq` as {"lines":[{"seq":N,"text":"..."}...]}.
std::string trace_json(const hub &shared, uint64_t seq);
// The kept trace lines as JSON lines, one object per line.
std::string trace_jsonl(const hub &shared);
std::string history_json(const history &h);
std::string metrics_text(const box_snapshot &b, const hub_counters &c);
