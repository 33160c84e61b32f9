// Fuzz target: the input as the start of an executable for the ELF and Mach-O header readers,
// and as a whole file for the PE reader (whose offsets come from the input).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plugrine/internal/cmdrunner/exe_header.h"

namespace {

void Expect(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovpolicy::plugrine::cmdrunner;
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const auto elf = ElfMachine(file.substr(0, kHeaderBytes));
  const auto macho = MachOCpu(file.substr(0, kHeaderBytes));
  Expect(!(elf && macho));  // the magics exclude each other
  const auto pe = PeMachine([&](std::uint64_t offset, std::size_t n) {
    if (offset >= file.size()) return std::string();
    return std::string(file.substr(offset, n));
  });
  if (pe) Expect(!pe->empty() && !elf && !macho);
  if (elf) Expect(!elf->empty());
  if (macho) Expect(!macho->empty());
  return 0;
}
