// SPDX-License-Identifier: Apache-2.0
// statuslamp's reading of the SMS error code from "/tmp/sbd.status": any
// content gives a code, and a code other than 0 comes only from a "CMS:"
// line in the first 511 bytes.
#include "cms_file.h"
#include "error_texts.h"
#include "private_tmp.h"

#include <cstdio>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    enter_private_tmp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char path[] = "/tmp/sbd.status";
    FILE *file = fopen(path, "w");
    if (!file || fwrite(data, 1, size, file) != size || fclose(file) != 0)
        __builtin_trap();
    int code = read_cms_code(path);
    std::string_view head(reinterpret_cast<const char *>(data), size < 511 ? size : 511);
    if (code != 0 && head.find("\nCMS:") == std::string_view::npos)
        __builtin_trap();
    char number[1024];
    const char *text = cms_error_text(code, number, sizeof number);
    if (strnlen(text, sizeof number) == sizeof number)
        __builtin_trap();
    return 0;
}
