#pragma once
// Verification off the request path: a few threads of its own play the runs
// that were admitted, from a bounded queue. A run is admitted only with a
// place in the queue held for it (the service answers "busy" otherwise), so
// work never piles up in memory. Each run is leased in the store to this
// server while it waits and plays; runs left pending by a server that
// stopped (killed mid-run) are taken up again by a sweep once their lease
// runs out, here or on another server of the same database, by one server.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/store/store.h"
#include "server/verify/verifier.h"

namespace tarvexd::verify {

// Threads for a pool on this machine: every core this process may run on but
// one, which is left to the network threads. At least 1.
int default_threads();

// How far below the request threads verification runs. idle: only on CPU
// time nothing else wants (SCHED_IDLE, nice 19 where that is refused), so
// requests keep their pace; but on a machine busy with other work runs then
// wait long, and a full queue answers busy. low: nice 10, a small share of
// the CPU that other work cannot take away.
enum class Priority { idle, low };

// How the calling thread was put below the others.
enum class Background { idle, nice, none };
// Puts the calling thread (only it) below the others: for idle, at the lowest
// CPU priority it can get.
Background run_in_background(Priority p = Priority::idle);

struct PoolOptions {
  int threads = 2;
  size_t queue = 64;           // runs admitted and not yet played
  int64_t lease_seconds = 30;  // a run this server holds and has not decided
  int sweep_millis = 2000;     // how often leases that ran out are looked for
  bool sweep_at_start = true;  // runs a stopped server left are taken up at once
  Priority priority = Priority::idle;
};

struct PoolCounts {
  uint64_t verified = 0, refused = 0, unverifiable = 0, busy = 0, lost_leases = 0;
  size_t queued = 0;
};

class Pool {
 public:
  // Called after a run's outcome is stored (the table's cached replies go).
  using Decided = std::function<void(int64_t game, int table)>;
  Pool(store::Store& store, const Verifier& verifier, PoolOptions opt, Decided decided);
  ~Pool();  // stops the threads; what is still queued stays pending in the store
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Holds a place in the queue; false when it is full (the answer is "busy").
  bool reserve();
  // Hands back a place held for a run that was not admitted.
  void release();
  // Queues an admitted run in the place held for it.
  void queue(store::PendingRun run);

  const std::string& owner() const { return owner_; }
  int64_t lease_until(int64_t now) const { return now + opt_.lease_seconds; }
  PoolCounts counts();
  // The system's ids of the verifying threads (Linux thread ids), to look at
  // their scheduling from outside.
  std::vector<long> thread_ids();

 private:
  struct Decision {
    store::PendingRun run;
    Verdict verdict;
  };
  void work();
  void keep();
  void store_decision(const Decision& d);
  void sweep_once(std::unique_lock<std::mutex>& l);
  store::Store& store_;
  const Verifier& verifier_;
  PoolOptions opt_;
  Decided decided_;
  std::string owner_;
  std::mutex m_;
  std::condition_variable cv_;        // verifying threads: a run is queued
  std::condition_variable sweep_cv_;  // the start: every verifying thread in the background
  std::deque<store::PendingRun> runs_;
  std::condition_variable decided_cv_;  // the keeper: an outcome to store, or stopping
  std::deque<Decision> decisions_;      // played, not yet stored
  size_t held_ = 0;                     // places reserved or filled, until the outcome is stored
  std::vector<long> tids_;
  bool stop_ = false;
  PoolCounts counts_;
  std::vector<std::thread> threads_;
};

}  // namespace tarvexd::verify
