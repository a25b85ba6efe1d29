#pragma once
// A key/value list that is put in byte-wise key order, so signatures do not depend on
// the order in which a map yields its entries.
#include <cstddef>
#include <string>
#include <vector>

#include "signing/entries.h"

namespace corvish::signing {

struct Sorter {
  std::vector<std::string> Keys;
  std::vector<std::string> Vals;

  size_t Len() const { return Vals.size(); }
  // Plain byte-wise order: a proper prefix sorts first, no case folding, no locale.
  bool Less(size_t i, size_t j) const { return Keys[i] < Keys[j]; }
  void Swap(size_t i, size_t j);
  void Sort();
};

Sorter newSorter(const Entries& entries);

}  // namespace corvish::signing
