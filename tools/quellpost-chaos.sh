#!/usr/bin/env bash
# A long run of the random fault schedule: `quellpost --headless` against the virtual modem for MINUTES of
# faults (the modem drops its line, also on the send prompt and in a PDU, and comes back under the same
# name; hangs, curable and not; refuses sends; answers slowly; sends notices between reply lines and with a
# late line end), with message files, a connection that fails and works, and SMS commands; then the calm,
# in which the queue must empty. It is the property test of tests/quellpost/test_chaos.cpp run longer
# (ChaosLongRun), so the checks are the same; it prints the figures:
#   messages lost and sent twice, modem back -> queue empty (median, max), initialisations an hour under a
#   refusing SIM, the longest gap between watchdog pings (loop stall), RSS/descriptors/threads every 10 min.
#
#   tools/quellpost-chaos.sh MINUTES [SEED] [RATE] [BUILD_DIR] [WORK_DIR]
#
# SEED: the schedule (default: a random one, printed); RATE: faults a minute (default 2). WORK_DIR keeps the
# simulator's timeline and outbox, the tables and the service's files (default: a new folder under /tmp).
# Exit 0 when every invariant held; a failing run prints the line that replays it.
set -euo pipefail
minutes=${1:?usage: quellpost-chaos.sh MINUTES [SEED] [RATE] [BUILD_DIR] [WORK_DIR]}
seed=${2:-$((RANDOM * 32768 + RANDOM))}
rate=${3:-2}
build=$(readlink -f "${4:-build}")
work=${5:-$(mktemp -d /tmp/quellpost-chaos.XXXXXX)}
tests=$build/tests/quellpost/qp_quellpost_tests
[ -x "$tests" ] || { echo "chaos: $tests missing (cmake --build $build --target qp_quellpost_tests)" >&2; exit 2; }
mkdir -p "$work"
echo "chaos: $minutes min of faults, seed $seed, $rate a minute, files in $work (started $(date -u +%FT%TZ))"
QP_CHAOS_MINUTES=$minutes QP_CHAOS_SEED=$seed QP_CHAOS_RATE=$rate QP_CHAOS_KEEP=$work \
  "$tests" --gtest_filter='ChaosLongRun.*' --gtest_brief=1
