#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs the cu interoperation tests (the command given), installing cu (the
# Debian package from the uucp sources) first if it is missing. That needs the
# network, so it happens here, before the tests enter their sandbox. Without
# cu the tests skip and say why.
command -v cu >/dev/null 2>&1 || {
    export DEBIAN_FRONTEND=noninteractive
    install() { apt-get install -y -qq --no-install-recommends cu >/dev/null 2>&1; }
    install || { apt-get update -qq >/dev/null 2>&1 && install; } ||
        echo "cu could not be installed"
}
exec "$@"
