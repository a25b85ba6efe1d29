#pragma once
// Large answers are taken in and decoded one at a time in a process. Decoding holds an answer
// body several times over for a moment (see kMaxAnswerBodyBytes), so two calls that meet huge
// answers side by side would double the peak; ordinary answers, a few KiB, never wait.
//
// A call's turn lasts from the moment its answer grows past kLargeAnswerBytes to the end of
// the outermost AnswerTurnScope on its thread, which the API client opens around each call.
#include <cstddef>

namespace corvish::http {

inline constexpr std::size_t kLargeAnswerBytes = std::size_t{256} << 10;

class AnswerTurnScope {
 public:
  AnswerTurnScope();
  ~AnswerTurnScope();
  AnswerTurnScope(const AnswerTurnScope&) = delete;
  AnswerTurnScope& operator=(const AnswerTurnScope&) = delete;

 private:
  bool outermost_;
};

// Waits for the turn unless this thread holds it already. Outside any scope, does nothing:
// there is no point at which the turn could be given back.
void TakeLargeAnswerTurn();

}  // namespace corvish::http
