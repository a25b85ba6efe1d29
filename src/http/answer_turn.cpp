/*
 * A process-wide mutex is the turn; thread-local flags let nested scopes share one hold, which the
 * outermost scope releases.
 */
#include "http/answer_turn.h"

#include <mutex>

namespace corvish::http {

namespace {

std::mutex& Turn() {
  static std::mutex turn;
  return turn;
}

thread_local bool in_scope = false;
thread_local bool holding = false;

}  // namespace

AnswerTurnScope::AnswerTurnScope() : outermost_(!in_scope) { in_scope = true; }

AnswerTurnScope::~AnswerTurnScope() {
  if (!outermost_) return;
  in_scope = false;
  if (holding) {
    holding = false;
    Turn().unlock();
  }
}

void TakeLargeAnswerTurn() {
  // Repeat calls return here, so a thread never relocks the mutex.
  if (!in_scope || holding) return;
  Turn().lock();
  holding = true;
}

}  // namespace corvish::http
