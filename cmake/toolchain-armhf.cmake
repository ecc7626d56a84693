# SPDX-License-Identifier: Apache-2.0
# The box's CPU: 32-bit ARM, hard-float ABI.
#
# 64-bit file offsets and inode numbers (-D_FILE_OFFSET_BITS=64): with the
# 32-bit ones, readdir() and stat() fail with EOVERFLOW on file systems whose
# inode numbers pass 32 bits (seen on tmpfs), and scandir() of a spool fails.
# No library the programs use takes off_t or ino_t in its interface.
#
# time_t keeps the width of the target's C library ABI (32 bits on Debian 12
# armhf, 64 in Debian 13's rebuilt armhf): libraries that take it in their
# interfaces (libpcap's struct pcap_pkthdr) are built that way, and a program
# built with -D_TIME_BITS=64 against them would misread their records. The
# code assumes neither width.
set(CMAKE_C_FLAGS_INIT -D_FILE_OFFSET_BITS=64)
set(CMAKE_CXX_FLAGS_INIT -D_FILE_OFFSET_BITS=64)
set(BOX_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
