#include "services/storage/sqlite/writer.h"

#include <boost/asio/post.hpp>
#include <future>
#include <vector>

#include "common/limits.h"
#include "common/tasks.h"

namespace talvex::storage::sqlite {

namespace asio = boost::asio;

Writer::~Writer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Writer::Start(Connection& connection) {
  connection_ = &connection;
  thread_ = std::thread([this] { Loop(); });
}

void Writer::Enqueue(Work work, Completion done, bool exclusive) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Job{std::move(work), std::move(done), exclusive});
  }
  wake_.notify_one();
}

void Writer::Complete(Job& job, std::exception_ptr failure, common::Status status) {
  job.done(failure, std::move(status));
}

void Writer::Loop() {
  std::vector<Job> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to do
      // Everything queued up to the batch limit, stopping before exclusive
      // work, which runs alone.
      if (queue_.front().exclusive) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      } else {
        while (!queue_.empty() && !queue_.front().exclusive &&
               batch.size() < common::limits::kStoreMaxBatch) {
          batch.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
      }
    }
    if (batch.front().exclusive) {
      RunExclusive(batch.front());
    } else {
      RunBatch(batch);
    }
    batch.clear();
  }
}

namespace {

common::Status RunWork(const Writer::Work& work, Connection& connection) {
  try {
    return work(connection);
  } catch (const std::exception& failure) {
    return common::Fail(failure.what());
  }
}

}  // namespace

void Writer::RunBatch(std::span<Job> batch) {
  std::vector<common::Status> results(batch.size());
  auto begin = [this] { return connection_->Exec("BEGIN IMMEDIATE"); };
  common::Status open = begin();
  std::size_t first = 0;  // first job of the current transaction
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!open) {
      results[i] = open;
      continue;
    }
    results[i] = RunWork(batch[i].work, *connection_);
    if (results[i] || connection_->InTransaction()) continue;
    // A failed statement normally undoes only itself. Some failures (full
    // disk, I/O error) roll the whole transaction back: the earlier rows of
    // this transaction are lost with it and their callers must learn so.
    for (std::size_t j = first; j < i; ++j) {
      if (results[j]) results[j] = results[i];
    }
    first = i + 1;
    open = begin();
  }
  if (open && connection_->InTransaction()) {
    auto commit = connection_->Exec("COMMIT");
    if (!commit) {
      if (connection_->InTransaction()) (void)connection_->Exec("ROLLBACK");
      for (std::size_t j = first; j < batch.size(); ++j) {
        if (results[j]) results[j] = commit;
      }
    }
  }
  for (std::size_t i = 0; i < batch.size(); ++i) Complete(batch[i], nullptr, std::move(results[i]));
}

void Writer::RunExclusive(Job& job) {
  // The writer waits here, so the connection has one user at a time.
  std::promise<common::Status> outcome;
  asio::post(common::BlockingPool(), [&] {
    try {
      outcome.set_value(job.work(*connection_));
    } catch (...) {
      outcome.set_exception(std::current_exception());
    }
  });
  auto future = outcome.get_future();
  try {
    Complete(job, nullptr, future.get());
  } catch (...) {
    Complete(job, std::current_exception(), common::Ok());
  }
}

}  // namespace talvex::storage::sqlite
