#include "signing/sorter.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace corvish::signing {

void Sorter::Swap(size_t i, size_t j) {
  std::swap(Keys[i], Keys[j]);
  std::swap(Vals[i], Vals[j]);
}

void Sorter::Sort() {
  // Sort a permutation, then apply it, so Keys and Vals move together.
  std::vector<size_t> order(Len());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [this](size_t a, size_t b) { return Less(a, b); });
  std::vector<std::string> keys, vals;
  keys.reserve(order.size());
  vals.reserve(order.size());
  for (size_t i : order) {
    keys.push_back(std::move(Keys[i]));
    vals.push_back(std::move(Vals[i]));
  }
  Keys = std::move(keys);
  Vals = std::move(vals);
}

Sorter newSorter(const Entries& entries) {
  Sorter s;
  s.Keys.reserve(entries.size());
  s.Vals.reserve(entries.size());
  for (const auto& [k, v] : entries) {
    s.Keys.emplace_back(k);
    s.Vals.emplace_back(v);
  }
  return s;
}

}  // namespace corvish::signing
