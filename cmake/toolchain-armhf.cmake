# The box's CPU: 32-bit ARM, hard-float ABI.
#
# time_t and off_t keep the width of the target's C library ABI (32-bit
# time_t on Debian 12 armhf, 64-bit in Debian 13's rebuilt armhf): libraries
# that take them in their interfaces (libpcap's struct pcap_pkthdr) are built
# that way, and a program built with -D_TIME_BITS=64 against them would
# misread their records. The code assumes neither width.
set(BOX_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
