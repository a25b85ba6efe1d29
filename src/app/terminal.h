#pragma once
// Keeping secrets off the screen while they are typed.

namespace corvish::app {

// While alive, a terminal on `fd` does not show what is typed; the previous settings come back
// when it goes (and when the program is interrupted meanwhile). No effect unless `fd` is a
// terminal. With `return_ends_line`, the Return key hands over a carriage return and ends the
// line there, as a reader that waits for a carriage return needs.
class HiddenInput {
 public:
  explicit HiddenInput(int fd, bool return_ends_line = false);
  ~HiddenInput();
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

 private:
  int fd_;
  bool active_ = false;
};

}  // namespace corvish::app
