# SPDX-License-Identifier: Apache-2.0
# Common part of the toolchain files: Debian's cross compiler for
# BOX_CROSS_TRIPLE (crossbuild-essential-<arch>). Target libraries (GoogleTest,
# Google Benchmark, libpcap) come from Debian's multiarch packages under
# /usr/lib/<triple>; the built programs and tests run through qemu-user and
# binfmt_misc (scripts/cross).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${BOX_CROSS_TRIPLE})
set(CMAKE_C_COMPILER ${BOX_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${BOX_CROSS_TRIPLE}-g++)

# Target libraries and headers from the target's own paths and the shared
# multiarch /usr/include; programs the build runs (sh) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${BOX_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config reads the target's .pc files, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${BOX_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
