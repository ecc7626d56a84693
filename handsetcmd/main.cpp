// SPDX-License-Identifier: Apache-2.0
// handsetcmd: command-line front of the handset command tool, in stub form.
// Checks the argument count and lists the device arguments it would add;
// opens nothing and sends nothing.
#include <cstdio>

namespace {

const char usageText[] =
    "use is handsetcmd 'register/echo/answer/imei/digitalaudio' 'device' 'sequence #/command'\n";

}  // namespace

int main(int argc, char **argv) {
    int arguments = argc - 1;
    if (arguments < 2) {
        fputs(usageText, stdout);
        return 1;
    }
    // One entry per three arguments, named by every second argument.
    for (int i = 0; i < arguments / 3; ++i)
        printf("Add: device %i '%s'\n", i, argv[2 + 2 * i]);
    return 0;
}
