// SPDX-License-Identifier: Apache-2.0
// Texts of call-start errors and of SMS (+CMS ERROR) error codes.
#pragma once

#include <cstddef>

// Entry of the call-error table at `index`; "" when the entry has no text or
// the index is outside the table.
const char *call_error_text(int index);

// Text of a CMS error code: the table's text, "unknown error" for 500, or
// else the code in decimal, formatted into `number` (`size` bytes).
const char *cms_error_text(int code, char *number, size_t size);

// Maps an IP_CALL_START_CNF result to an index of the call-error table.
int call_error_index(unsigned result);
