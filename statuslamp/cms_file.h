// SPDX-License-Identifier: Apache-2.0
// The SMS error code that the modem side writes into a status file.
#pragma once

// The code from the first line "CMS:<blanks><value>\n" that follows a line
// end within the first 511 bytes of the file; 0 when there is no such line,
// the file can't be read, or the value is "unknown".
int read_cms_code(const char *path);
