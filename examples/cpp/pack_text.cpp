// Packs a text of any length with the Tarnel library, one block at a time,
// and restores it again.
//
//   c++ -std=c++17 -o pack_text pack_text.cpp $(pkg-config --cflags --libs tarnel)
#include <tarnel.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// The blocks are only ever this long, so a block's packed size fits in 16 bits.
constexpr std::size_t BLOCK_LENGTH = 32768;

struct PackedBlock {
  std::vector<uint8_t> bytes;
  uint16_t length;  // what the block restores to; the stream does not record it
};

std::vector<PackedBlock> pack(const std::string& text) {
  std::vector<uint8_t> workmem(tarnel_workmem_size(BLOCK_LENGTH));
  std::vector<PackedBlock> blocks;
  for (std::size_t at = 0; at < text.size(); at += BLOCK_LENGTH) {
    auto length = static_cast<uint16_t>(std::min(BLOCK_LENGTH, text.size() - at));
    PackedBlock block{std::vector<uint8_t>(tarnel_max_packed_size(length)), length};
    const auto* source = reinterpret_cast<const uint8_t*>(text.data() + at);
    block.bytes.resize(tarnel_pack(source, block.bytes.data(), length, workmem.data()));
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// Returns false, with part of the text restored, when a block is damaged.
bool restore(const std::vector<PackedBlock>& blocks, std::string& text) {
  text.clear();
  std::vector<uint8_t> buffer(BLOCK_LENGTH);
  for (const PackedBlock& block : blocks) {
    uint16_t got = tarnel_depack(block.bytes.data(), buffer.data(), block.length,
                                 static_cast<uint16_t>(block.bytes.size()),
                                 static_cast<uint16_t>(buffer.size()));
    if (got != block.length) return false;
    text.append(buffer.begin(), buffer.begin() + got);
  }
  return true;
}

}  // namespace

int main() {
  // With a shared library, the one loaded may not be the one the header
  // describes; the number changes with every release.
  if (tarnel_version_number() != TARNEL_VERSION_NUMBER) {
    std::fprintf(stderr, "pack_text: compiled for tarnel %s, but the library is %s\n",
                 TARNEL_VERSION_STRING, tarnel_version_string());
    return 1;
  }

  std::string text;
  for (int line = 0; line < 4000; ++line)
    text += "line " + std::to_string(line) + ": every block is packed on its own\n";

  std::vector<PackedBlock> blocks = pack(text);
  std::size_t packed_size = 0;
  for (const PackedBlock& block : blocks) packed_size += block.bytes.size();

  std::string restored;
  if (!restore(blocks, restored) || restored != text) {
    std::fprintf(stderr, "pack_text: the text did not restore\n");
    return 1;
  }
  std::printf("tarnel %s: %zu bytes in %zu blocks packed to %zu and restored\n",
              tarnel_version_string(), text.size(), blocks.size(), packed_size);
  return 0;
}
