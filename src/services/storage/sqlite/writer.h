#pragma once
// The store's single writer. Agents' status reports alone bring thousands of
// rows a second, and SQLite takes one writer at a time, so every change goes
// through one thread that owns the write connection: it takes whatever is
// queued, runs it in one transaction and commits, so the cost of a commit is
// shared by every row that arrived meanwhile. Each caller still gets the
// outcome of its own statement.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "common/errors.h"
#include "services/storage/sqlite/database.h"

namespace talvex::storage::sqlite {

class Writer {
 public:
  // One statement (or a few) on the write connection. Must not commit.
  using Work = std::function<common::Status(Connection&)>;
  using Signature = void(std::exception_ptr, common::Status);

  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Finishes the queued work, then ends the thread.
  ~Writer();

  // Starts the thread. The connection must outlive the writer.
  void Start(Connection& connection);

  // Queues one change; it is committed with the others queued beside it.
  template <class Token>
  auto Write(Work work, Token&& token) {
    return boost::asio::async_initiate<Token, Signature>(
        [this](auto handler, Work w) { Enqueue(std::move(w), Resumer(std::move(handler)), false); }, token,
        std::move(work));
  }

  // Work that needs the connection to itself, outside any transaction
  // (VACUUM, schema changes): what was queued before it is committed first,
  // then the connection is lent to the blocking pool for the work while
  // later changes wait in the queue. An exception reaches the caller.
  template <class Token>
  auto Exclusive(Work work, Token&& token) {
    return boost::asio::async_initiate<Token, Signature>(
        [this](auto handler, Work w) { Enqueue(std::move(w), Resumer(std::move(handler)), true); }, token,
        std::move(work));
  }

 private:
  using Completion = std::move_only_function<void(std::exception_ptr, common::Status)>;

  // Resumes the caller on its own executor, never on the writer thread. The
  // executor counts the pending write as work, so its loop keeps running.
  template <class Handler>
  static Completion Resumer(Handler handler) {
    namespace asio = boost::asio;
    auto executor = asio::prefer(asio::get_associated_executor(handler, asio::system_executor()),
                                 asio::execution::outstanding_work.tracked);
    return
        [handler = std::move(handler), executor](std::exception_ptr failure, common::Status status) mutable {
          asio::post(executor, [handler = std::move(handler), failure, status = std::move(status)]() mutable {
            std::move(handler)(failure, std::move(status));
          });
        };
  }
  struct Job {
    Work work;
    Completion done;
    bool exclusive = false;
  };

  void Enqueue(Work work, Completion done, bool exclusive);
  void Loop();
  void RunBatch(std::span<Job> batch);
  void RunExclusive(Job& job);
  static void Complete(Job& job, std::exception_ptr failure, common::Status status);

  Connection* connection_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace talvex::storage::sqlite
