#!/usr/bin/env bash
# The browser console's measures: bytes and time to interactive of the first
# load over loopback, and a 1,000-line voucher list rendered, in headless
# Chromium against build/corvane (built first when missing).
set -euo pipefail
cd "$(dirname "$0")/../.."
[[ -x build/corvane ]] || { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && cmake --build build -j"$(nproc)" --target corvane; }
bash scripts/build-console build/www
cd console
SERVER=../build/corvane WWW=../build/www node bench/measure.mjs
