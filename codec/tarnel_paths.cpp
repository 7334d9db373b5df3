#include "tarnel_paths.h"

#include <atomic>

namespace tarnel {
namespace {

bool built(const PathInfo& info) {
  switch (info.operation) {
    case Operation::pack:
      return pack_function(info.path) != nullptr;
    case Operation::depack:
      return depack_function(info.path) != nullptr;
    case Operation::crc32:
      return crc32_function(info.path) != nullptr;
  }
  return false;
}

// The chosen path of every operation, a byte each, with RESOLVED set once
// they are known. As for the detection, a plain word needs no guard on its
// first use, and two first callers only resolve the same paths twice.
constexpr uint32_t RESOLVED = 1u << 31;
std::atomic<uint32_t> resolved_paths{0};

uint32_t resolve() {
  uint32_t word = RESOLVED;
  for (const Operation operation : {Operation::pack, Operation::depack, Operation::crc32}) {
    for (const PathInfo& info : paths_of(operation)) {
      if (!path_available(info.path)) continue;
      word |= static_cast<uint32_t>(info.path) << (8 * static_cast<uint32_t>(operation));
      break;
    }
  }
  return word;
}

}  // namespace

bool path_available(Path path) {
  const PathInfo& info = path_info(path);
  return built(info) && (info.required & ~cpu_features()) == 0;
}

Path chosen_path(Operation operation) {
  uint32_t word = resolved_paths.load(std::memory_order_relaxed);
  if (!(word & RESOLVED)) {
    word = resolve();
    resolved_paths.store(word, std::memory_order_relaxed);
  }
  return static_cast<Path>((word >> (8 * static_cast<uint32_t>(operation))) & 0xFF);
}

}  // namespace tarnel
