#include "services/web/support_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/limits.h"

namespace talvex::web::support {

namespace asio = boost::asio;

namespace {

using Completion = std::move_only_function<void(common::Result<Reply>)>;

// Redirects stay within 10 hops, as browsers and most HTTP clients do.
constexpr long kMaxRedirects = 10;
// How long the worker sleeps when no transfer runs; new requests wake it.
constexpr int kIdlePollMs = 60'000;

struct Job {
  std::string url;
  std::chrono::milliseconds timeout{};
  char errorBuffer[CURL_ERROR_SIZE] = {};
  bool tooLarge = false;  // the transfer was ended by WriteBody
  Reply reply;
  Completion complete;
};

// A reply larger than the limit ends the transfer: it is held in memory.
std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& job = *static_cast<Job*>(user);
  if (job.reply.body.size() + size * count > common::limits::kSupportReplyMax) {
    job.tooLarge = true;
    return 0;
  }
  job.reply.body.append(data, size * count);
  return size * count;
}

// Keeps the status line of the latest response: with redirects and interim
// (1xx) answers only the last one describes the body.
std::size_t WriteHeader(char* data, std::size_t size, std::size_t count, void* user) {
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    auto space = line.find(' ');
    line = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
      line.remove_suffix(1);
    }
    static_cast<Job*>(user)->reply.statusLine.assign(line);
  }
  return size * count;
}

// One thread runs every support request through a curl multi handle. It is
// created on first use and lives until the process ends.
class Worker {
 public:
  static Worker& Instance() {
    static Worker* worker = new Worker();
    return *worker;
  }

  void Submit(std::unique_ptr<Job> job) {
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(std::move(job));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  Worker() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    std::thread([this] { Run(); }).detach();
  }

  CURL* Prepare(Job& job) {
    CURL* easy = curl_easy_init();
    if (!easy) return nullptr;
    curl_easy_setopt(easy, CURLOPT_URL, job.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(job.timeout.count()));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, job.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &job);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &WriteHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &job);
    return easy;
  }

  static void Finish(Job& job, CURL* easy, CURLcode code) {
    if (code != CURLE_OK) {
      std::string text = job.tooLarge
                             ? fmt::format("reply larger than {} bytes", common::limits::kSupportReplyMax)
                         : job.errorBuffer[0] ? job.errorBuffer
                                              : curl_easy_strerror(code);
      job.complete(common::Fail(std::move(text)));
      return;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    job.reply.status = status;
    if (job.reply.statusLine.empty() || !job.reply.statusLine.starts_with(std::to_string(status))) {
      job.reply.statusLine = std::to_string(status);
    }
    job.complete(std::move(job.reply));
  }

  void Run() {
    std::map<CURL*, std::unique_ptr<Job>> running;
    while (true) {
      std::vector<std::unique_ptr<Job>> fresh;
      {
        std::lock_guard lock(mutex_);
        fresh.swap(incoming_);
      }
      for (auto& job : fresh) {
        CURL* easy = Prepare(*job);
        if (!easy || curl_multi_add_handle(multi_, easy) != CURLM_OK) {
          if (easy) curl_easy_cleanup(easy);
          job->complete(common::Fail("cannot start the request"));
          continue;
        }
        running.emplace(easy, std::move(job));
      }
      int active = 0;
      curl_multi_perform(multi_, &active);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        CURLcode code = message->data.result;
        curl_multi_remove_handle(multi_, easy);
        auto it = running.find(easy);
        if (it != running.end()) {
          Finish(*it->second, easy, code);
          running.erase(it);
        }
        curl_easy_cleanup(easy);
      }
      curl_multi_poll(multi_, nullptr, 0, kIdlePollMs, nullptr);
    }
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Job>> incoming_;
  CURLM* multi_ = nullptr;
};

}  // namespace

asio::awaitable<common::Result<Reply>> Get(std::string url, std::chrono::milliseconds timeout) {
  auto job = std::make_unique<Job>();
  job->url = std::move(url);
  job->timeout = timeout;
  // The initiation is named, not written inside the co_await: g++ 12 destroys
  // a lambda built inside a co_await expression twice.
  auto initiate = [&job](auto handler) {
    // The caller's executor, kept busy until the answer has been handed back.
    auto executor =
        asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    job->complete = [handler = std::move(handler),
                     executor = std::move(executor)](common::Result<Reply> result) mutable {
      asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    };
    Worker::Instance().Submit(std::move(job));
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(common::Result<Reply>)>(
      initiate, asio::use_awaitable);
}

}  // namespace talvex::web::support
