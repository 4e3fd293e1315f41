#pragma once
// The SQLite store's writes: one thread owns the write connection and takes
// requests from a queue. Every request waiting when it starts a batch goes into
// one transaction (each inside a savepoint of its own, so one request's
// refusal or error undoes only its own changes).
//
// Durability is pipelined: the connection commits without syncing, and
// syncing threads sync the WAL file and only then answer the batch's
// requests, while the writer already runs the next batch. One sync covers
// every batch committed before it began. An answered request is thus on disk
// as with synchronous = FULL; with durable = false answers come right after
// the commit (a killed process loses nothing, a power cut may lose what was
// written since the last checkpoint). Checkpoints run on a connection of their
// own on a third thread, so a commit never waits for one.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/store/sqlite/db.h"

namespace tarvexd::store::sqlite {

class Writer {
 public:
  // Work on the write connection inside the batch's transaction; false undoes
  // its own changes (the request is refused, not failed).
  using Work = std::function<bool(Db&)>;

  // db is opened with synchronous = NORMAL, in WAL mode.
  // restart_frames: the WAL size (in frames) past which the checkpointer
  // restarts it.
  Writer(std::unique_ptr<Db> db, const std::string& path, bool durable, int restart_frames = 16000,
         size_t max_batch = 256);
  ~Writer();  // finishes what is queued, then stops
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Runs the work in the next batch and returns once that batch is durable;
  // an exception from the work (or from the commit or sync) is thrown here.
  void run(Work w);
  // Queues the work without waiting, for writes whose loss in a crash costs
  // nothing (presence stamps). Order with run() is kept.
  void post(Work w);
  // Waits until everything committed so far is durable: an answer drawn from
  // a read must not get ahead of the write it saw.
  void wait_durable();

  // Throws when the database file is no longer the one opened: deleted, or
  // replaced by another file under its name. Writes to it would be lost
  // (the deleted file's space goes at the exit), so they are refused.
  void check_file() const;

  size_t queue_depth() const { return depth_.load(std::memory_order_relaxed); }
  uint64_t batches() const { return batches_.load(std::memory_order_relaxed); }
  uint64_t committed() const { return committed_.load(std::memory_order_relaxed); }

 private:
  using Done = std::shared_ptr<std::promise<void>>;
  struct Item {
    Work work;
    Done done;  // null for post()
  };
  struct Answers {  // a committed batch's requests and their outcomes
    uint64_t seq = 0;
    std::vector<Done> done;
    std::vector<std::exception_ptr> errors;
  };
  void enqueue(Item it);
  void loop();
  Answers commit_batch(std::deque<Item>& batch);
  void sync_loop();
  void checkpoint_loop();
  static void answer(Answers& a, std::exception_ptr sync_error);

  std::unique_ptr<Db> db_;
  size_t max_batch_;
  bool durable_;
  int restart_frames_;
  int wal_fd_ = -1;
  std::string path_;
  int file_fd_ = -1;  // the database file as opened, to tell a deleted one
  dev_t file_dev_ = 0;
  ino_t file_ino_ = 0;

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  std::atomic<size_t> depth_{0};
  std::atomic<uint64_t> batches_{0}, committed_{0};

  // Committed batches waiting for the sync; seq numbers batches as they begin to commit.
  std::mutex sm_;
  std::condition_variable scv_;
  std::deque<Answers> unsynced_;
  uint64_t committed_seq_ = 0, durable_seq_ = 0;
  bool sync_stop_ = false;

  std::unique_ptr<Db> checkpoint_db_;
  std::function<void(int)> wake_checkpoint_;  // called by the WAL hook on the writer thread
  std::atomic<int> checkpointed_frames_{0};   // WAL frames when the last round began
  std::mutex cm_;
  std::condition_variable ccv_;
  bool checkpoint_due_ = false;
  bool checkpoint_stop_ = false;

  std::thread thread_, checkpointer_;
  std::vector<std::thread> syncers_;
};

}  // namespace tarvexd::store::sqlite
