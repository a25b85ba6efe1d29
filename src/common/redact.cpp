/*
 * Keeps a registry of secrets and masks them in text. Each value is stored with its forms: as
 * given, query-escaped, and with slashes JSON-escaped. Lasting values go to one list and
 * short-lived ones to a bounded queue that drops its oldest entry. Apply marks every byte covered
 * by any form while holding the mutex, then builds the output outside the lock.
 */
#include "common/redact.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "common/query_escape.h"

namespace corvish::redact {
namespace {

// A value with the forms it may come back in.
using Forms = std::vector<std::string>;

struct Registry {
  std::mutex mu;
  std::vector<Forms> forever;
  // Never longer than kRecentKept; the front is dropped first.
  std::deque<Forms> recent;  // oldest first
};

Registry& TheRegistry() {
  // A function-local static is built on first use, whatever the order of static initialization.
  static Registry registry;
  return registry;
}

// The first form is always the secret itself; Register compares front() to detect duplicates.
Forms FormsOf(std::string_view secret) {
  Forms forms{std::string(secret)};
  auto add = [&](std::string form) {
    // Forms equal to one already present are skipped. For example, "abcdefgh" has no escaped byte
    // and no slash, so it yields one form.
    if (std::find(forms.begin(), forms.end(), form) == forms.end())
      forms.push_back(std::move(form));
  };
  // As a query parameter of a request URL that a service quotes back.
  add(text::QueryEscape(secret));
  // As a JSON encoder that escapes slashes writes it.
  std::string slashed;
  for (char c : secret) {
    if (c == '/') slashed += '\\';
    slashed += c;
  }
  add(std::move(slashed));
  return forms;
}

}  // namespace

void Register(std::string_view secret, Keep keep) {
  if (secret.size() < kMinSecretSize) return;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  auto same = [&](const Forms& forms) { return forms.front() == secret; };
  // A lasting value registered again changes nothing.
  if (std::any_of(r.forever.begin(), r.forever.end(), same)) return;
  // A recent value registered again is removed here and pushed to the back, so it counts as the
  // newest.
  if (auto it = std::find_if(r.recent.begin(), r.recent.end(), same); it != r.recent.end()) {
    r.recent.erase(it);
  }
  if (keep == Keep::kForever) {
    r.forever.push_back(FormsOf(secret));
    return;
  }
  r.recent.push_back(FormsOf(secret));
  // After 257 short-lived values, the first one falls out.
  if (r.recent.size() > kRecentKept) r.recent.pop_front();
}

std::string Apply(std::string_view text) {
  Registry& r = TheRegistry();
  std::vector<bool> hidden;
  {
    std::lock_guard lock(r.mu);
    auto mark = [&](const Forms& forms) {
      for (const std::string& form : forms) {
        // Searching again from at + 1 also finds occurrences that overlap.
        for (auto at = text.find(form); at != std::string_view::npos;
             at = text.find(form, at + 1)) {
          // Allocated only on the first match, so text with no secret is returned without a mark
          // vector.
          if (hidden.empty()) hidden.resize(text.size());
          std::fill(hidden.begin() + at, hidden.begin() + at + form.size(), true);
        }
      }
    };
    std::for_each(r.forever.begin(), r.forever.end(), mark);
    std::for_each(r.recent.begin(), r.recent.end(), mark);
  }
  if (hidden.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (!hidden[i]) {
      out += text[i++];
      continue;
    }
    // A run of marked bytes, however long, becomes one kMask, and the loop then skips past the
    // run.
    out += kMask;
    while (i < text.size() && hidden[i]) ++i;
  }
  return out;
}

void ForgetAllForTest() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  r.forever.clear();
  r.recent.clear();
}

}  // namespace corvish::redact
