#!/usr/bin/env bash
# Runs a command against a private PulseAudio daemon fed with the test tones:
#   run-with-pulse.sh <command> [args...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/pulse-daemon.sh"
pulse_start
pulse_feed_tones
pulse_wait_low_latency
status=0
"$@" || status=$?
exit "$status"
