# PulseAudio daemon for tests, to be sourced. It runs in a private runtime
# directory with a null sink as the default output, a virtual microphone as the
# default input and two low-latency loopbacks that keep both graphs rendering
# in small steps.
#
#   source pulse-daemon.sh
#   pulse_start            # exports XDG_RUNTIME_DIR, PULSE_SERVER, ...; sets an EXIT trap
#   pulse_feed_tones       # 440 Hz into the output, 1 kHz into the microphone
#   pulse_wait_low_latency
#
# Everything started here is stopped by pulse_stop, which the EXIT trap calls;
# a watchdog also stops it if the sourcing shell is killed outright.

pulse_pids=()

pulse_start() {
  pulse_dir="$(mktemp -d)"
  chmod 700 "$pulse_dir"
  export XDG_RUNTIME_DIR="$pulse_dir"
  export XDG_CONFIG_HOME="$pulse_dir/config"
  export PULSE_SERVER="unix:$pulse_dir/pulse/native"
  export PULSE_COOKIE="$pulse_dir/cookie"
  trap pulse_stop EXIT
  trap 'exit 130' INT TERM

  cat >"$pulse_dir/test.pa" <<'PA'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=test_sink rate=48000 channels=2
load-module module-null-sink sink_name=test_mic_feed rate=48000 channels=1
load-module module-remap-source source_name=test_mic master=test_mic_feed.monitor channels=1
load-module module-null-sink sink_name=test_trash rate=48000 channels=1
load-module module-loopback source=test_sink.monitor sink=test_trash latency_msec=30
load-module module-loopback source=test_mic sink=test_trash latency_msec=30
set-default-sink test_sink
set-default-source test_mic
PA
  pulseaudio --daemonize=no -n -F "$pulse_dir/test.pa" --exit-idle-time=-1 \
    --log-target=file:"$pulse_dir/pulse.log" &
  pulse_pid=$!
  pulse_pids+=("$pulse_pid")

  local shell_pid=$$
  (
    trap '' INT TERM
    while kill -0 "$shell_pid" 2>/dev/null; do sleep 1; done
    kill "${pulse_pids[@]}" 2>/dev/null
  ) >/dev/null 2>&1 &
  pulse_watchdog=$!

  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && return 0
    kill -0 "$pulse_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "pulse-daemon: the daemon did not come up" >&2
  cat "$pulse_dir/pulse.log" >&2 2>/dev/null
  return 1
}

# pulse_play <sink> <channels> <sox synth arguments...>: streams generated audio.
pulse_play() {
  local sink="$1" channels="$2"
  shift 2
  sox -q -n -r 48000 -c "$channels" -t s16 - synth 3600 "$@" 2>/dev/null |
    pacat --raw --format=s16le --rate=48000 --channels="$channels" --device="$sink" \
      --latency-msec=30 &
  pulse_pids+=("$!")
}

pulse_feed_tones() {
  pulse_play test_sink 2 sine 440 vol 0.1
  pulse_play test_mic_feed 1 sine 1000 vol 0.1
}

# A fresh null sink renders up to two seconds ahead; wait until every sink has
# come down to a short latency so captures start at once.
pulse_wait_low_latency() {
  for _ in $(seq 100); do
    if pactl list sinks | awk '/^\s+Latency:/ { if ($2 > 100000) high = 1 } END { exit high }'; then
      return 0
    fi
    sleep 0.1
  done
  echo "pulse-daemon: sinks stayed at a high latency" >&2
  return 1
}

pulse_stop() {
  # Runs from an EXIT trap, possibly under `set -e`: no step may end it early.
  local pid
  for pid in "${pulse_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pulse_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ -n "${pulse_watchdog:-}" ]]; then
    kill -KILL "$pulse_watchdog" 2>/dev/null || true  # it ignores INT and TERM
    wait "$pulse_watchdog" 2>/dev/null || true
  fi
  pulse_pids=()
  if [[ -n "${pulse_dir:-}" ]]; then rm -rf "$pulse_dir" || true; fi
  return 0
}
