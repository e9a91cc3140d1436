/*
 * Builds test byte buffers and runs scripted sources. start copies the current scripts into a
 * FakeRun, which plays each one against its feed on its own thread, then parks that thread until
 * the run is destroyed. All waits use the owner's mutex and condition variable, so release, a
 * finished script and a closing run wake every waiter. The counters let a test wait until every
 * started script has played.
 */
#include "fake_sources.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <thread>

namespace skivra::audio_capture::fake {

Step Step::buffer(StreamFormat format, std::vector<std::byte> bytes) {
  Step step;
  step.kind = Kind::buffer;
  step.format = format;
  step.bytes = std::move(bytes);
  return step;
}

Step Step::hold() {
  Step step;
  step.kind = Kind::hold;
  return step;
}

Step Step::warn(std::string text) {
  Step step;
  step.kind = Kind::warn;
  step.text = std::move(text);
  return step;
}

Step Step::fail(std::string text) {
  Step step;
  step.kind = Kind::fail;
  step.text = std::move(text);
  return step;
}

std::vector<std::byte> encode(SampleKind kind, std::span<const float> samples) {
  std::vector<std::byte> bytes(samples.size() * bytes_per_sample(kind));
  std::byte* at = bytes.data();
  for (const float sample : samples) {
    // Scales by 32768 and rounds: 0.5 becomes 16384, and 1.0 becomes 32768, which the s16 clamp
    // cuts to 32767.
    const double scaled = std::round(static_cast<double>(sample) * 32768.0);
    switch (kind) {
      case SampleKind::s16: {
        const auto value = static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
        std::memcpy(at, &value, sizeof value);
        break;
      }
      case SampleKind::u16: {
        // Unsigned samples are offset by 32768, so 0.0 encodes as 32768 and 0.5 as 49152.
        const auto value = static_cast<std::uint16_t>(std::clamp(scaled + 32768.0, 0.0, 65535.0));
        std::memcpy(at, &value, sizeof value);
        break;
      }
      case SampleKind::f32:
        std::memcpy(at, &sample, sizeof sample);
        break;
    }
    at += bytes_per_sample(kind);
  }
  return bytes;
}

std::vector<std::byte> constant(SampleKind kind, std::uint16_t channels, std::size_t frames,
                                float level) {
  const std::vector<float> samples(frames * channels, level);
  return encode(kind, samples);
}

// Plays one script per source, each on its own thread. Shares the owner's
// mutex, so a hold and a close wake the same waiters.
class FakeRun final : public RunningSources {
 public:
  FakeRun(FakeSources& owner, std::array<std::pair<Script, SourceFeed*>, 2> plays) : owner_(owner) {
    for (auto& [script, feed] : plays) {
      // Each thread owns a moved copy of its script; the feed it points to must outlive the run
      // until the destructor has joined.
      threads_.emplace_back(
          [this, script = std::move(script), feed = feed] { play(script, *feed); });
    }
  }

  ~FakeRun() override {
    {
      // closing_ is set under the owner's mutex before notifying, so no waiter can miss the
      // wake-up. The joins then ensure no feed call happens once the destructor returns.
      std::lock_guard guard(owner_.mutex_);
      closing_ = true;
    }
    owner_.changed_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

 private:
  bool closing() {
    std::lock_guard guard(owner_.mutex_);
    return closing_;
  }

  void play(const Script& script, SourceFeed& feed) {
    for (const auto& step : script) {
      if (closing()) break;
      if (!play_step(step, feed)) break;
    }
    // Counted as done even when cut short, so wait_played does not hang on a closed session. The
    // thread then waits for closing, keeping the source open like a real one.
    owner_.script_done();
    std::unique_lock lock(owner_.mutex_);
    owner_.changed_.wait(lock, [&] { return closing_; });
  }

  // False when the script ends here.
  bool play_step(const Step& step, SourceFeed& feed) {
    switch (step.kind) {
      case Step::Kind::buffer:
        feed.push(step.format, step.bytes);
        return true;
      case Step::Kind::hold: {
        std::unique_lock lock(owner_.mutex_);
        // Wakes on either release or close; only a close ends the script here.
        owner_.changed_.wait(lock, [&] { return closing_ || owner_.released_; });
        return !closing_;
      }
      case Step::Kind::warn:
        feed.warn(step.text);
        return true;
      case Step::Kind::fail:
        feed.fail(step.text);
        return false;
    }
    return false;
  }

  FakeSources& owner_;
  bool closing_ = false;  // guarded by owner_.mutex_
  std::vector<std::thread> threads_;
};

void FakeSources::set_scripts(Script system, Script microphone) {
  std::lock_guard guard(mutex_);
  system_ = std::move(system);
  microphone_ = std::move(microphone);
  // Each new set of scripts starts with the gate closed, so a hold in them blocks until release is
  // called again.
  released_ = false;
}

void FakeSources::release() {
  {
    std::lock_guard guard(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

std::unique_ptr<RunningSources> FakeSources::start(SourceFeed& system, SourceFeed& microphone) {
  std::array<std::pair<Script, SourceFeed*>, 2> plays;
  {
    std::lock_guard guard(mutex_);
    ++starts_;
    // Counted before the threads exist, so wait_played cannot see done equal to started while
    // these scripts are still pending.
    scripts_started_ += 2;
    plays = {std::pair{system_, &system}, std::pair{microphone_, &microphone}};
  }
  changed_.notify_all();
  return std::make_unique<FakeRun>(*this, std::move(plays));
}

std::size_t FakeSources::starts() const {
  std::lock_guard guard(mutex_);
  return starts_;
}

bool FakeSources::wait_played(std::size_t sessions, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(
      lock, timeout, [&] { return starts_ >= sessions && scripts_done_ == scripts_started_; });
}

void FakeSources::script_done() {
  {
    std::lock_guard guard(mutex_);
    ++scripts_done_;
  }
  changed_.notify_all();
}

}  // namespace skivra::audio_capture::fake
