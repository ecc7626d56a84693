// SPDX-License-Identifier: Apache-2.0
// The web pages, embedded at build time: each file of boxpanel/web with the
// URL path it answers to and its media type.
#pragma once

#include <cstddef>

struct web_asset {
    const char *path;  // "/index.html"
    const char *type;
    const unsigned char *data;
    size_t size;
};

extern const web_asset web_assets[];
extern const size_t web_asset_count;
