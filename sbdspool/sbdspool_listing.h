// SPDX-License-Identifier: Apache-2.0
// A directory listing in alphabetical order (scandir with alphasort, no
// filter) that releases every entry and the list itself.
#pragma once

#include <cstdlib>
#include <dirent.h>

class sbdspool_listing {
  public:
    explicit sbdspool_listing(const char *dir) : count_(scandir(dir, &entries_, nullptr, alphasort)) {}
    ~sbdspool_listing() {
        for (int i = 0; i < count_; i++)
            free(entries_[i]);
        free(entries_);
    }
    sbdspool_listing(const sbdspool_listing &) = delete;
    sbdspool_listing &operator=(const sbdspool_listing &) = delete;

    bool ok() const { return count_ >= 0; }  // false: errno tells why
    int count() const { return count_; }
    const char *name(int i) const { return entries_[i]->d_name; }

  private:
    dirent **entries_ = nullptr;
    int count_;
};
