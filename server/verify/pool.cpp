#include "server/verify/pool.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "server/cores.h"

namespace tarvexd::verify {
namespace {

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A name for this server's leases: host, process and a random part, so a
// restarted server never takes a lease of its earlier life for its own.
std::string make_owner() {
  char host[256] = "host";
  gethostname(host, sizeof host - 1);
  std::random_device rd;
  char buf[320];
  std::snprintf(buf, sizeof buf, "%s/%d/%08x", host, static_cast<int>(getpid()), rd());
  return buf;
}

}  // namespace

int default_threads() { return std::max(1, usable_cores() - 1); }

Background run_in_background(Priority priority) {
  Background got = Background::none;
  // The nice first: for idle it stays if idle scheduling is refused.
  const int nice = priority == Priority::idle ? 19 : 10;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) == 0) got = Background::nice;
  if (priority != Priority::idle) return got;
#ifdef SCHED_IDLE
  sched_param p{};
  p.sched_priority = 0;
  if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &p) == 0) got = Background::idle;
#endif
  return got;
}

Pool::Pool(store::Store& store, const Verifier& verifier, PoolOptions opt, Decided decided)
    : store_(store), verifier_(verifier), opt_(opt), decided_(std::move(decided)), owner_(make_owner()) {
  if (opt_.threads < 1) opt_.threads = 1;
  if (opt_.queue < 1) opt_.queue = 1;
  for (int i = 0; i < opt_.threads; ++i) threads_.emplace_back([this] { work(); });
  threads_.emplace_back([this] { keep(); });
  // Ready once every verifying thread has gone to the background.
  std::unique_lock l(m_);
  sweep_cv_.wait(l, [&] { return tids_.size() == static_cast<size_t>(opt_.threads); });
}

Pool::~Pool() {
  {
    std::lock_guard l(m_);
    stop_ = true;
  }
  cv_.notify_all();
  decided_cv_.notify_all();
  sweep_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool Pool::reserve() {
  std::lock_guard l(m_);
  if (held_ >= opt_.queue) {
    ++counts_.busy;
    return false;
  }
  ++held_;
  return true;
}

void Pool::release() {
  std::lock_guard l(m_);
  if (held_ > 0) --held_;
}

void Pool::queue(store::PendingRun run) {
  {
    std::lock_guard l(m_);
    runs_.push_back(std::move(run));
  }
  cv_.notify_one();
}

std::vector<long> Pool::thread_ids() {
  std::lock_guard l(m_);
  return tids_;
}

PoolCounts Pool::counts() {
  std::lock_guard l(m_);
  PoolCounts c = counts_;
  c.queued = runs_.size();
  return c;
}

void Pool::work() {
  run_in_background(opt_.priority);
  {
    std::lock_guard l(m_);
    tids_.push_back(static_cast<long>(gettid()));
  }
  sweep_cv_.notify_all();
  for (;;) {
    store::PendingRun run;
    {
      std::unique_lock l(m_);
      cv_.wait(l, [&] { return stop_ || !runs_.empty(); });
      if (stop_) return;  // the queued runs stay pending; their leases run out
      run = std::move(runs_.front());
      runs_.pop_front();
    }
    Verdict v = verifier_.verify({run.replay, run.user_key, run.ticket, run.seed, run.score});
    run.replay.clear();  // read; the outcome does not need it
    {
      std::lock_guard l(m_);
      decisions_.push_back({std::move(run), std::move(v)});
    }
    decided_cv_.notify_one();
  }
}

// One thread of normal priority stores what the verifying threads decided
// (so an idle-priority thread never holds the store's locks) and, between
// outcomes, looks for runs whose leases ran out.
void Pool::keep() {
  using clock = std::chrono::steady_clock;
  const auto every = std::chrono::milliseconds(opt_.sweep_millis);
  auto next_sweep = opt_.sweep_at_start ? clock::now() : clock::now() + every;
  std::unique_lock l(m_);
  for (;;) {
    decided_cv_.wait_until(l, next_sweep, [&] { return stop_ || !decisions_.empty(); });
    if (!decisions_.empty()) {  // stopping too: what is played is stored first
      Decision d = std::move(decisions_.front());
      decisions_.pop_front();
      l.unlock();
      store_decision(d);
      l.lock();
      continue;
    }
    if (stop_) return;
    if (clock::now() < next_sweep) continue;
    sweep_once(l);
    next_sweep = clock::now() + every;
  }
}

void Pool::store_decision(const Decision& d) {
  const store::PendingRun& run = d.run;
  const Verdict& v = d.verdict;
  bool stored = false;
  try {
    stored = store_.finish_run(run.id, owner_, v.state, v.reason, now_seconds());
  } catch (const std::exception& e) {
    // The run stays pending under this lease and is played again after it.
    std::fprintf(stderr, "tarvexd: storing run %lld failed: %s\n", static_cast<long long>(run.id), e.what());
  }
  {
    std::lock_guard l(m_);
    if (held_ > 0) --held_;
    if (!stored)
      ++counts_.lost_leases;
    else if (v.state == store::RunState::Verified)
      ++counts_.verified;
    else if (v.state == store::RunState::Unverifiable)
      ++counts_.unverifiable;
    else
      ++counts_.refused;
  }
  if (stored && decided_) decided_(run.game, run.table);
}

void Pool::sweep_once(std::unique_lock<std::mutex>& l) {
  // At most half the free places: a request arriving while the store is
  // asked still finds room, and is not answered busy by the sweep's doing.
  const size_t free = held_ < opt_.queue ? (opt_.queue - held_ + 1) / 2 : 0;
  if (free == 0) return;
  held_ += free;  // held while the store is asked, handed back below
  l.unlock();
  std::vector<store::PendingRun> found;
  try {
    found = store_.lease_stale_runs(owner_, now_seconds(), now_seconds() + opt_.lease_seconds, free);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarvexd: looking for pending runs failed: %s\n", e.what());
  }
  l.lock();
  held_ -= free - found.size();
  for (store::PendingRun& r : found) runs_.push_back(std::move(r));
  if (!found.empty()) cv_.notify_all();
}

}  // namespace tarvexd::verify
