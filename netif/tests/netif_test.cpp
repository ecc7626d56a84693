// SPDX-License-Identifier: Apache-2.0
// The address list and its watch, in a private network namespace: an address
// added while the list is being taken is seen, and a list that cannot be
// taken anew leaves the old one in place until it can.
#include "netif.h"
#include "testkit.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace {

// What the wrapped getifaddrs does besides its work: fail, or run an action
// once the real list has been taken.
bool fail_listing = false;
std::function<void()> after_listing;

bool has_address(const netif_list &list, const char *address) {
    for (const ifaddrs *a = list.entries(); a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr, text, sizeof text);
        if (strcmp(text, address) == 0)
            return true;
    }
    return false;
}

void add_address(const char *address) {
    std::string command = std::string("ip addr add ") + address + "/32 dev lo";
    ASSERT_EQ(system(command.c_str()), 0) << command;
}

class Netif : public testkit::SandboxTest {
  protected:
    void TearDown() override {
        fail_listing = false;
        after_listing = nullptr;
        SandboxTest::TearDown();
    }
};

TEST_F(Netif, AnAddressAddedWhileTheListIsTakenIsSeen) {
    after_listing = [] {
        after_listing = nullptr;
        add_address("10.77.0.1");
    };
    netif_list list;
    EXPECT_FALSE(has_address(list, "10.77.0.1"));  // the list was taken before the address came
    EXPECT_TRUE(testkit::eventually([&] {
        list.refresh();
        return has_address(list, "10.77.0.1");
    }));
}

TEST_F(Netif, AListThatCannotBeTakenAnewKeepsTheOldOneUntilItCan) {
    add_address("10.77.0.1");
    netif_list list;
    ASSERT_TRUE(has_address(list, "10.77.0.1"));

    fail_listing = true;
    add_address("10.77.0.2");
    // The change is seen, the new list cannot be had: the old one stays.
    for (int look = 0; look < 20; look++) {
        list.refresh();
        ASSERT_TRUE(has_address(list, "10.77.0.1")) << look;
    }
    // Once a list can be had it is taken, with no further change needed.
    fail_listing = false;
    list.refresh();
    EXPECT_TRUE(has_address(list, "10.77.0.2"));
}

}  // namespace

extern "C" int getifaddrs(ifaddrs **list) noexcept {
    static auto real = reinterpret_cast<int (*)(ifaddrs **)>(dlsym(RTLD_NEXT, "getifaddrs"));
    if (fail_listing) {
        errno = ENOMEM;
        return -1;
    }
    int result = real(list);
    if (after_listing)
        after_listing();
    return result;
}
