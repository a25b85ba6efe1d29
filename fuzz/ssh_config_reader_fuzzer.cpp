// ssh configuration files are anyone's text: reading them must never crash, and taking out
// the stanzas `add` wrote must take out whole lines and nothing else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sshconfig/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvish::sshconfig;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = ParseSshConfig(text);
  if (!parsed) return 0;
  std::vector<const SshBlock*> added;
  for (const SshBlock& block : parsed->blocks) {
    if (!block.added_id) continue;
    if (block.removal_begin > block.begin || block.begin >= block.end || block.end > size)
      __builtin_trap();
    if (block.removal_begin > 0 && text[block.removal_begin - 1] != '\n') __builtin_trap();
    added.push_back(&block);
  }
  std::string rest = WithoutBlocks(text, added);
  auto reparsed = ParseSshConfig(rest);
  if (!reparsed || reparsed->blocks.size() != parsed->blocks.size() - added.size())
    __builtin_trap();
  return 0;
}
