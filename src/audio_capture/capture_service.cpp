/*
 * Captures system and microphone audio and mixes it into chunks on a 20 ms tick. Each start
 * creates a Session that owns a sample store, two feeds writing into it and a thread; at most one
 * session is running at a time, held in slot_. A stopped session's thread keeps running until its
 * final flush, so sessions_ holds every thread until it is reaped by a later start or joined by
 * the destructor. Sink failures are logged, never returned.
 */
#include "capture_service.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "errors.hpp"
#include "mixer.hpp"

namespace skivra::audio_capture {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(20);
// Ticks missed by more than this (a suspended machine, a long stall) are not
// replayed one by one; the backlog rule in mix_tick drains the queues instead.
constexpr auto kMaxLateness = std::chrono::milliseconds(100);

}  // namespace

struct CaptureService::Session {
  explicit Session(const LogLine& log)
      : system(SourceId::system, store, log), microphone(SourceId::microphone, store, log) {}

  // The flag is set under the mutex so a waiter between checking the predicate and sleeping cannot
  // miss the notification.
  void request_stop() {
    {
      std::lock_guard guard(stop_mutex);
      stop.store(true);
    }
    stop_changed.notify_all();
  }

  // True once stop was requested; otherwise returns at the deadline.
  bool wait_for_stop_until(Clock::time_point deadline) {
    std::unique_lock lock(stop_mutex);
    return stop_changed.wait_until(lock, deadline, [&] { return stop.load(); });
  }

  std::atomic<bool> stop{false};
  std::mutex stop_mutex;
  std::condition_variable stop_changed;

  // store is declared before the two feeds, which are constructed with a reference to it, so it is
  // built first.
  SampleStore store;
  SourceFeed system;
  SourceFeed microphone;
  std::thread thread;
  std::atomic<bool> finished{false};
};

CaptureService::CaptureService(std::unique_ptr<SourceFactory> sources, ChunkSink sink, LogLine log)
    : sources_(std::move(sources)), sink_(std::move(sink)), log_(std::move(log)) {}

CaptureService::~CaptureService() {
  // The list is taken under the lock, and stopping and joining happen outside it.
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard guard(sessions_mutex_);
    sessions.swap(sessions_);
  }
  for (auto& session : sessions) session->request_stop();
  for (auto& session : sessions) {
    if (session->thread.joinable()) session->thread.join();
  }
}

Status CaptureService::start() {
  auto session = std::make_shared<Session>(log_);
  {
    std::lock_guard guard(slot_mutex_);
    // A session that was asked to stop does not block a new one, even while its thread is still
    // flushing.
    if (slot_ && !slot_->stop.load()) return std::unexpected(std::string(text::kAlreadyRunning));
    slot_ = session;
  }
  mutes_.reset();
  reap_finished_sessions();
  try {
    // The thread holds a plain reference; the Session stays alive through slot_ and the local
    // pointer until it is pushed into sessions_.
    session->thread = std::thread([this, &s = *session] { run_session(s); });
  } catch (const std::system_error& error) {
    session->request_stop();
    {
      std::lock_guard guard(slot_mutex_);
      // The slot is cleared only if it still holds this session, so a newer session is never
      // dropped.
      if (slot_ == session) slot_.reset();
    }
    return std::unexpected(std::string("Failed to start the audio mixer: ") + error.what());
  }
  std::lock_guard guard(sessions_mutex_);
  sessions_.push_back(std::move(session));
  return {};
}

void CaptureService::stop() {
  std::shared_ptr<Session> session;
  {
    std::lock_guard guard(slot_mutex_);
    // The session is only signalled, not joined, so stop returns at once while the thread closes
    // and flushes.
    session = std::move(slot_);
    slot_.reset();
  }
  if (session) session->request_stop();
}

bool CaptureService::running() const {
  std::lock_guard guard(slot_mutex_);
  return slot_ && !slot_->stop.load();
}

Status CaptureService::set_source_muted(std::string_view source, bool muted) {
  return mutes_.set(source, muted);
}

void CaptureService::reap_finished_sessions() {
  std::vector<std::shared_ptr<Session>> done;
  {
    std::lock_guard guard(sessions_mutex_);
    std::erase_if(sessions_, [&](const std::shared_ptr<Session>& session) {
      if (!session->finished.load()) return false;
      done.push_back(session);
      return true;
    });
  }
  // Their threads have returned from run_session, so these joins are immediate.
  for (auto& session : done) session->thread.join();
}

void CaptureService::emit(const MixedSamples& mixed) {
  std::string error;
  try {
    auto sent = sink_(chunk_of(mixed));
    // Errors the sink returns and exceptions it throws are both logged; an exception escaping the
    // session thread would call std::terminate.
    if (sent) return;
    error = sent.error();
  } catch (const std::exception& thrown) {
    error = thrown.what();
  }
  log_(std::string(text::kLogPrefix) + std::string(text::kEmitFailed) + error);
}

void CaptureService::run_session(Session& session) {
  const ChunkHandler emit_chunk = [this](const MixedSamples& mixed) { emit(mixed); };
  auto running_sources = sources_->start(session.system, session.microphone);

  auto deadline = Clock::now() + kTick;
  while (!session.wait_for_stop_until(deadline)) {
    mix_tick(session.store, mutes_, emit_chunk);
    // Advancing the deadline by whole ticks keeps the schedule from drifting. After a 5 s
    // suspension the lateness exceeds 100 ms, so the next tick is set to now plus 20 ms instead of
    // replaying 250 ticks.
    deadline += kTick;
    const auto now = Clock::now();
    if (now - deadline > kMaxLateness) deadline = now + kTick;
  }

  // Close the sources first so the system source's last partial block is in
  // the store before the final chunks are cut.
  running_sources.reset();
  session.system.close();
  session.microphone.close();
  mix_flush(session.store, mutes_, emit_chunk);

  {
    std::lock_guard guard(slot_mutex_);
    // finished is set last, so a reaper joins only after the thread has stopped touching slot_.
    if (slot_.get() == &session) slot_.reset();
  }
  session.finished.store(true);
}

}  // namespace skivra::audio_capture
