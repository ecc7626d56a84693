#!/bin/sh
# Installs cu (from Debian's uucp sources) for the interoperation tests, if it
# is missing. Never fails: without cu those tests skip and say why.
command -v cu >/dev/null 2>&1 && exit 0
export DEBIAN_FRONTEND=noninteractive
install() { apt-get install -y -qq --no-install-recommends cu >/dev/null 2>&1; }
install || { apt-get update -qq >/dev/null 2>&1 && install; } ||
    echo "cu could not be installed; the cu tests will skip"
exit 0
