#pragma once
// An executor for the objects of one connection on an io_context that one thread runs: the
// handlers they post to it run in one loop. The io_context itself polls the kernel
// (epoll_wait) between any two posted handlers; TLS and the websocket post several per
// message, so on a data path that poll costs more than the data does.
#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

namespace corvish::tunnel {

class BatchingExecutor {
 public:
  explicit BatchingExecutor(boost::asio::io_context& ctx)
      : state_(std::make_shared<State>(ctx.get_executor())) {}

  boost::asio::io_context& query(boost::asio::execution::context_t) const noexcept {
    return state_->inner.context();
  }
  boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept {
    if (never_) return boost::asio::execution::blocking.never;
    return boost::asio::execution::blocking.possibly;
  }
  BatchingExecutor require(boost::asio::execution::blocking_t::never_t) const {
    return BatchingExecutor(state_, true);
  }
  BatchingExecutor require(boost::asio::execution::blocking_t::possibly_t) const {
    return BatchingExecutor(state_, false);
  }

  template <class F>
  void execute(F&& f) const {
    State& s = *state_;
    if (!s.inner.running_in_this_thread()) {
      // From another thread: the loop starts on the io_context's own.
      boost::asio::post(s.inner, [state = state_, f = std::forward<F>(f)]() mutable {
        RunThenDrain(state, std::move(f));
      });
      return;
    }
    if (s.draining || never_) {
      s.queue.emplace_back(std::forward<F>(f));
      if (!s.draining) Schedule(state_);
      return;
    }
    // Allowed to block and no loop is running: this call becomes the loop.
    RunThenDrain(state_, std::forward<F>(f));
  }

  // Destroys the handlers still queued, unrun, as an io_context does with its own when it
  // goes. They hold this executor's state, so kept they would keep each other alive. For
  // the owner's destructor, once nothing runs them any more.
  void DropQueued() const {
    while (!state_->queue.empty()) {
      auto dropped = std::move(state_->queue);
      state_->queue.clear();
    }
  }

  friend bool operator==(const BatchingExecutor& a, const BatchingExecutor& b) noexcept {
    return a.state_ == b.state_ && a.never_ == b.never_;
  }
  friend bool operator!=(const BatchingExecutor& a, const BatchingExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  struct State {
    explicit State(boost::asio::io_context::executor_type e) : inner(e) {}
    boost::asio::io_context::executor_type inner;
    std::deque<std::move_only_function<void()>> queue;
    bool draining = false;   // a loop below runs this session's handlers
    bool scheduled = false;  // a loop is posted to the io_context
  };

  // Handlers run in one go before other work of the io_context gets its turn.
  static constexpr int kMaxBatch = 64;

  BatchingExecutor(std::shared_ptr<State> state, bool never)
      : state_(std::move(state)), never_(never) {}

  // Posts a loop for the queued handlers, unless one is posted already.
  static void Schedule(const std::shared_ptr<State>& state) {
    if (std::exchange(state->scheduled, true)) return;
    boost::asio::post(state->inner, [state] {
      state->scheduled = false;
      RunThenDrain(state, [] {});
    });
  }

  template <class F>
  static void RunThenDrain(const std::shared_ptr<State>& state, F&& f) {
    State& s = *state;
    s.draining = true;
    struct Done {
      const std::shared_ptr<State>& state;
      ~Done() {
        State& s = *state;
        s.draining = false;
        if (!s.queue.empty()) Schedule(state);
      }
    } done{state};
    std::forward<F>(f)();
    for (int i = 0; i < kMaxBatch && !s.queue.empty(); ++i) {
      auto next = std::move(s.queue.front());
      s.queue.pop_front();
      next();
    }
  }

  std::shared_ptr<State> state_;
  bool never_ = false;
};

}  // namespace corvish::tunnel
