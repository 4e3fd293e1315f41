#include "server/store/sqlite/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tarvexd::store::sqlite {
namespace {

// WAL pages after which the checkpointer is woken (SQLite's own default
// for its automatic checkpoints).
constexpr int kCheckpointPages = 1000;
// A WAL only starts again from its beginning after a checkpoint that copied
// every frame, which a passive checkpoint beside a busy writer never does:
// under steady load the WAL would grow without end (800 MB in five seconds
// of the submission bench). Past this many frames (about 64 MB) the
// checkpointer waits its turn for the write lock once, copies the rest and
// restarts the WAL: a pause of the writer of one checkpoint, rarely. The
// store's default restart point is 16,000 frames.
constexpr int64_t kWalSizeLimit = 64LL << 20;
// Threads that sync the WAL. A second one starts a sync while the first is
// still in one, so a batch committed just after a sync began need not wait
// for it to end before its own: on a busy disk (4 ms a sync) that took 4,000
// durable writes/s to 5,800 from 32 clients. Each sync covers every batch
// committed before it began, whichever thread took them.
constexpr int kSyncers = 2;

int on_wal_commit(void* self, sqlite3*, const char*, int pages) {
  (*static_cast<std::function<void(int)>*>(self))(pages);
  return SQLITE_OK;
}

}  // namespace

Writer::Writer(std::unique_ptr<Db> db, const std::string& path, bool durable, int restart_frames, size_t max_batch)
    : db_(std::move(db)), max_batch_(max_batch ? max_batch : 1), durable_(durable), restart_frames_(restart_frames) {
  // Commits never checkpoint; the checkpointer below does, off the commit path.
  db_->exec("PRAGMA wal_autocheckpoint = 0");
  // Each request runs in a savepoint, whose journal of the pages it changed
  // (kept to undo only that request) was a temporary file made, written and
  // deleted in every batch: 40 % of the writer's time went to those writes.
  // In memory it holds a batch's changed pages at most, and it is never
  // needed after a crash (the WAL is).
  db_->exec("PRAGMA temp_store = MEMORY");
  // A restarted WAL is cut back to this size.
  db_->exec(("PRAGMA journal_size_limit = " + std::to_string(kWalSizeLimit)).c_str());
  if (durable_) {
    // The WAL exists once the database is in WAL mode and migrated, and stays
    // while any connection is open; syncing any descriptor of it flushes it.
    wal_fd_ = ::open((path + "-wal").c_str(), O_RDWR | O_CLOEXEC);
    if (wal_fd_ < 0) throw StoreError("cannot open the WAL of " + path + ": " + std::strerror(errno));
  }
  path_ = path;
  file_fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (file_fd_ < 0 || ::fstat(file_fd_, &st) != 0)
    throw StoreError("cannot open " + path + ": " + std::strerror(errno));
  file_dev_ = st.st_dev;
  file_ino_ = st.st_ino;
  checkpoint_db_ = std::make_unique<Db>(path, false, false);
  wake_checkpoint_ = [this](int pages) {
    // Wake the checkpointer when the WAL grew by kCheckpointPages since its
    // last round (a smaller count than then means the WAL was restarted).
    int done = checkpointed_frames_.load(std::memory_order_relaxed);
    if (pages < done) checkpointed_frames_.store(done = 0, std::memory_order_relaxed);
    if (pages < done + std::min(kCheckpointPages, restart_frames_)) return;
    {
      std::lock_guard lock(cm_);
      checkpoint_due_ = true;
    }
    ccv_.notify_one();
  };
  sqlite3_wal_hook(db_->raw, on_wal_commit, &wake_checkpoint_);
  thread_ = std::thread([this] { loop(); });
  for (int i = 0; i < kSyncers; ++i) syncers_.emplace_back([this] { sync_loop(); });
  checkpointer_ = std::thread([this] { checkpoint_loop(); });
}

Writer::~Writer() {
  {
    std::lock_guard lock(m_);
    stopping_ = true;
  }
  cv_.notify_one();
  thread_.join();
  {
    std::lock_guard lock(sm_);
    sync_stop_ = true;
  }
  scv_.notify_all();
  for (auto& t : syncers_) t.join();
  {
    std::lock_guard lock(cm_);
    checkpoint_stop_ = true;
  }
  ccv_.notify_one();
  checkpointer_.join();
  sqlite3_wal_hook(db_->raw, nullptr, nullptr);
  if (wal_fd_ >= 0) ::close(wal_fd_);
  if (file_fd_ >= 0) ::close(file_fd_);
}

void Writer::check_file() const {
  struct stat open_st {
  }, named{};
  if (::fstat(file_fd_, &open_st) != 0 || open_st.st_nlink == 0)
    throw StoreError("the database file " + path_ + " was deleted; writes are refused until tarvexd restarts");
  if (::stat(path_.c_str(), &named) != 0 || named.st_dev != file_dev_ || named.st_ino != file_ino_)
    throw StoreError("the database file " + path_ + " was replaced; writes are refused until tarvexd restarts");
}

void Writer::enqueue(Item it) {
  {
    std::lock_guard lock(m_);
    if (stopping_) throw StoreError("the store is closing");
    queue_.push_back(std::move(it));
    depth_.store(queue_.size(), std::memory_order_relaxed);
  }
  cv_.notify_one();
}

void Writer::run(Work w) {
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  enqueue({std::move(w), std::move(done)});
  f.get();
}

void Writer::post(Work w) { enqueue({std::move(w), nullptr}); }

void Writer::wait_durable() {
  std::unique_lock lock(sm_);
  const uint64_t want = committed_seq_;
  scv_.wait(lock, [&] { return durable_seq_ >= want || sync_stop_; });
}

void Writer::loop() {
  std::deque<Item> batch;
  while (true) {
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything queued is done
      while (!queue_.empty() && batch.size() < max_batch_) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      depth_.store(queue_.size(), std::memory_order_relaxed);
    }
    // Numbered before its COMMIT: a reader may see the batch as soon as it is
    // committed, and wait_durable() must then wait for its sync too.
    uint64_t seq;
    {
      std::lock_guard lock(sm_);
      seq = ++committed_seq_;
    }
    Answers a = commit_batch(batch);
    a.seq = seq;
    batch.clear();
    batches_.fetch_add(1, std::memory_order_relaxed);
    committed_.fetch_add(a.done.size(), std::memory_order_relaxed);
    {
      std::lock_guard lock(sm_);
      unsynced_.push_back(std::move(a));
    }
    scv_.notify_all();
  }
}

Writer::Answers Writer::commit_batch(std::deque<Item>& batch) {
  Answers a;
  a.done.reserve(batch.size());
  for (auto& it : batch) a.done.push_back(std::move(it.done));
  a.errors.resize(batch.size());
  auto fail_all = [&](std::exception_ptr e) {
    for (auto& err : a.errors)
      if (!err) err = e;
  };
  try {
    // Two system calls a batch, not a request: cheap beside the commit.
    check_file();
    Stmt(*db_, "BEGIN IMMEDIATE").run();
    for (size_t i = 0; i < batch.size(); ++i) {
      bool keep = false;
      Stmt(*db_, "SAVEPOINT request").run();
      try {
        keep = batch[i].work(*db_);
      } catch (...) {
        a.errors[i] = std::current_exception();
      }
      if (sqlite3_get_autocommit(db_->raw)) {
        // A hard error (disk full, I/O) rolled back the whole transaction:
        // nothing of this batch is stored.
        if (!a.errors[i]) a.errors[i] = std::make_exception_ptr(StoreError("the write transaction was rolled back"));
        fail_all(a.errors[i]);
        break;
      }
      if (!keep) Stmt(*db_, "ROLLBACK TO request").run();
      Stmt(*db_, "RELEASE request").run();
    }
    if (!sqlite3_get_autocommit(db_->raw)) Stmt(*db_, "COMMIT").run();
  } catch (...) {
    if (!sqlite3_get_autocommit(db_->raw)) sqlite3_exec(db_->raw, "ROLLBACK", nullptr, nullptr, nullptr);
    fail_all(std::current_exception());
  }
  return a;
}

void Writer::answer(Answers& a, std::exception_ptr sync_error) {
  for (size_t i = 0; i < a.done.size(); ++i) {
    if (!a.done[i]) continue;
    std::exception_ptr e = a.errors[i] ? a.errors[i] : sync_error;
    if (e)
      a.done[i]->set_exception(e);
    else
      a.done[i]->set_value();
  }
}

void Writer::sync_loop() {
  std::unique_lock lock(sm_);
  while (true) {
    scv_.wait(lock, [&] { return sync_stop_ || !unsynced_.empty(); });
    if (unsynced_.empty()) return;  // stopping: the writer has finished
    std::deque<Answers> ready;
    ready.swap(unsynced_);
    lock.unlock();
    std::exception_ptr err;
    if (durable_ && ::fdatasync(wal_fd_) != 0)
      err = std::make_exception_ptr(StoreError(std::string("cannot sync the WAL: ") + std::strerror(errno)));
    for (auto& a : ready) answer(a, err);
    lock.lock();
    durable_seq_ = std::max(durable_seq_, ready.back().seq);
    scv_.notify_all();
  }
}

void Writer::checkpoint_loop() {
  std::unique_lock lock(cm_);
  while (!checkpoint_stop_) {
    // Also once a second, so a quiet server's WAL does not sit unmerged.
    ccv_.wait_for(lock, std::chrono::seconds(1), [&] { return checkpoint_due_ || checkpoint_stop_; });
    if (checkpoint_stop_) break;
    checkpoint_due_ = false;
    lock.unlock();
    // PASSIVE never waits for the writer or readers; whatever it cannot copy
    // now is copied by a later round.
    int log = 0, copied = 0;
    if (sqlite3_wal_checkpoint_v2(checkpoint_db_->raw, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) == SQLITE_OK)
      checkpointed_frames_.store(log, std::memory_order_relaxed);
    if (log >= restart_frames_ &&
        sqlite3_wal_checkpoint_v2(checkpoint_db_->raw, nullptr, SQLITE_CHECKPOINT_RESTART, &log, &copied) == SQLITE_OK)
      checkpointed_frames_.store(0, std::memory_order_relaxed);
    lock.lock();
  }
}

}  // namespace tarvexd::store::sqlite
