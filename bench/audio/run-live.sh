#!/usr/bin/env bash
# Live figures of the capture engine against a private PulseAudio daemon:
#   run-live.sh <audio_capture_bench> [cpu_seconds] [latency_seconds]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../../tests/e2e/audio/pulse-daemon.sh"
bench="$1"
shift
pulse_start
pulse_feed_tones
pulse_wait_low_latency
"$bench" --live "$@"
