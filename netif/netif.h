// SPDX-License-Identifier: Apache-2.0
// The interface-address list that the daemons broadcast over, kept current.
// The list is the system's getifaddrs list, unchanged in order and content;
// an rtnetlink socket subscribed to IPv4 address events tells when to take it
// anew, so that an interface that gets its address after the daemon started
// is used, and one that went away is no longer.
#pragma once

#include "unique_fd.h"

#include <ifaddrs.h>

class netif_list {
  public:
    // Opens the watch and takes the list. Either may fail: without a list
    // there is nothing to send to until a refresh can take one; without the
    // watch the list stays as it was taken.
    netif_list();
    ~netif_list();
    netif_list(const netif_list &) = delete;
    netif_list &operator=(const netif_list &) = delete;

    // The list's first entry, or null when it is empty or could not be taken.
    const ifaddrs *entries() const { return entries_; }
    // Reads the reports waiting on the watch without blocking, and takes the
    // list anew when one of them was an IPv4 address change (or some were
    // lost), or when the last try could not take it. The entries of the
    // previous list are then gone; while no new list can be had, they stay.
    void refresh();

  private:
    void retake();

    ifaddrs *entries_ = nullptr;
    bool stale_ = false;  // the list may be out of date: take it at the next refresh
    unique_fd watch_;
};
