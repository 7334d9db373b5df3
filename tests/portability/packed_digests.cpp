// Packs fixed inputs block by block with the codec alone and prints, for each,
// its size, the size and SHA-256 of its packed blocks one after the other, and
// a SHA-256 of the CRC-32 of every block before and after packing. The packed
// stream depends on nothing but the input bytes, so every compiler,
// optimisation level, word size and byte order must print the same lines;
// CI builds this program in several such ways and compares each against the
// committed packed_digests.txt. Every block is also restored and compared.
//
//   packed_digests print edge                      the lines of the built-in inputs
//   packed_digests print corpus DIR                those of the corpus files in DIR
//   packed_digests check PINNED edge               compare with the pinned lines
//   packed_digests check PINNED corpus DIR [NAME...]
//
// `check ... corpus` exits with 77 (skipped) when DIR lacks a corpus file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "portability/sha256.h"
#include "support/block_size.h"
#include "support/datagen.h"
#include "tarnel.h"
#include "tarnel_crc32_paths.h"

namespace {

using qelvar::test::Rng;
using qelvar::test::Sha256;

constexpr int EXIT_SKIPPED = 77;
constexpr const char* CORPUS_NAMES[] = {"dickens", "mr",      "nci", "ooffice",
                                        "osdb",    "reymont", "xml"};

struct Input {
  std::string name;
  std::vector<uint8_t> bytes;
  size_t block_size = qelvar::test::BLOCK_SIZE;
};

std::vector<uint8_t> text(const char* s) { return {s, s + std::strlen(s)}; }

std::vector<uint8_t> random_bytes(size_t size, uint64_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = rng.byte();
  return bytes;
}

std::vector<uint8_t> runs(size_t size, uint64_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> bytes;
  while (bytes.size() < size) {
    // Two statements: the order of the draws must not be left to the compiler.
    const uint8_t value = rng.byte();
    const uint32_t length = 1 + rng.below(300);
    bytes.insert(bytes.end(), length, value);
  }
  bytes.resize(size);
  return bytes;
}

// Literals and copies of earlier bytes, near and far (up to the largest offset
// a block allows), short and long, overlapping their source or not.
std::vector<uint8_t> copies(size_t size, uint64_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> bytes;
  while (bytes.size() < size) {
    if (bytes.size() < 16 || rng.below(3) == 0) {
      bytes.push_back(rng.byte());
      continue;
    }
    const size_t reach = std::min<size_t>(bytes.size(), qelvar::test::BLOCK_SIZE - 1);
    const size_t offset = rng.below(2)
                              ? 1 + rng.below(static_cast<uint32_t>(std::min<size_t>(reach, 300)))
                              : 1 + rng.below(static_cast<uint32_t>(reach));
    const size_t length = 4 + rng.below(rng.below(8) == 0 ? 2000 : 40);
    for (size_t i = 0; i < length; ++i) bytes.push_back(bytes[bytes.size() - offset]);
  }
  bytes.resize(size);
  return bytes;
}

std::vector<Input> edge_inputs() {
  std::vector<Input> inputs = {
      {"empty", {}},
      {"one-byte", text("x")},
      {"ab", text("ab")},
      {"abc", text("abc")},
      {"abcabcabcabc", text("abcabcabcabc")},
      {"ten-a", text("aaaaaaaaaa")},
      {"A-to-P-then-A-to-H", text("ABCDEFGHIJKLMNOPABCDEFGH")},
      {"A-to-Q", text("ABCDEFGHIJKLMNOPQ")},
      {"A-to-R", text("ABCDEFGHIJKLMNOPQR")},
      {"block-of-78", std::vector<uint8_t>(qelvar::test::BLOCK_SIZE, 0x78)},
      {"zeros-200000", std::vector<uint8_t>(200000, 0)},
      {"runs-150000", runs(150000, 1)},
      {"random-100000", random_bytes(100000, 2)},
      {"copies-300000", copies(300000, 3)},
  };
  // One block of the largest length, whose worst-case packed size is 65535.
  inputs.push_back(
      {"random-largest-block", random_bytes(TARNEL_MAX_BLOCK_LENGTH, 4), TARNEL_MAX_BLOCK_LENGTH});
  return inputs;
}

bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void put_le32(Sha256& sha, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  sha.update(bytes, 4);
}

// The pinned line of one input; exits if a block does not restore.
std::string digest_line(const Input& input) {
  std::vector<uint8_t> packed(TARNEL_MAX_PACKED_SIZE(TARNEL_MAX_BLOCK_LENGTH));
  std::vector<uint8_t> restored(TARNEL_MAX_BLOCK_LENGTH);
  std::vector<uint8_t> workmem(TARNEL_WORKMEM_SIZE);
  Rng noise(input.bytes.size());
  Sha256 packed_sha, crc_sha;
  uint64_t packed_total = 0;
  for (size_t at = 0; at < input.bytes.size(); at += input.block_size) {
    const uint8_t* block = input.bytes.data() + at;
    const auto length = static_cast<uint16_t>(std::min(input.block_size, input.bytes.size() - at));
    for (uint8_t& b : workmem) b = noise.byte();  // the output must not depend on it
    const uint16_t packed_size = tarnel_pack(block, packed.data(), length, workmem.data());
    const uint16_t result =
        tarnel_depack(packed.data(), restored.data(), length, packed_size, length);
    if (result != length || std::memcmp(restored.data(), block, length) != 0) {
      std::fprintf(stderr, "%s: the block at byte %zu does not restore\n", input.name.c_str(), at);
      std::exit(1);
    }
    packed_sha.update(packed.data(), packed_size);
    packed_total += packed_size;
    put_le32(crc_sha, tarnel_crc32(block, length));
    put_le32(crc_sha, tarnel_crc32(packed.data(), packed_size));
  }
  return input.name + " " + std::to_string(input.bytes.size()) + " " +
         std::to_string(packed_total) + " " + packed_sha.hex_digest() + " " + crc_sha.hex_digest();
}

// The corpus files named (all of them when `names` is empty) from `dir`;
// false if one is missing.
bool corpus_inputs(const std::string& dir, std::vector<std::string> names,
                   std::vector<Input>& inputs) {
  if (names.empty()) names.assign(std::begin(CORPUS_NAMES), std::end(CORPUS_NAMES));
  for (const std::string& name : names) {
    Input input{"corpus/" + name, {}};
    if (!read_file(dir + "/" + name, input.bytes)) return false;
    inputs.push_back(std::move(input));
  }
  return true;
}

// The pinned lines by input name; comment lines start with #.
std::map<std::string, std::string> read_pinned(const std::string& path) {
  std::map<std::string, std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    lines[line.substr(0, line.find(' '))] = line;
  }
  return lines;
}

bool self_test_sha256() {
  Sha256 sha;
  sha.update(reinterpret_cast<const uint8_t*>("abc"), 3);
  return sha.hex_digest() == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
}

const char* crc32_path_name() { return tarnel::chosen_row(tarnel::CRC32_PATHS).name; }

int usage() {
  std::fprintf(stderr,
               "usage: packed_digests print edge | print corpus DIR |\n"
               "       packed_digests check PINNED edge | check PINNED corpus DIR [NAME...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!self_test_sha256()) {
    std::fprintf(stderr, "SHA-256 gives a wrong digest on this machine\n");
    return 1;
  }
  const bool check = !args.empty() && args[0] == "check";
  const size_t kind_at = check ? 2 : 1;
  if (args.size() <= kind_at || (args[0] != "print" && !check)) return usage();
  const std::string& kind = args[kind_at];

  std::vector<Input> inputs;
  if (kind == "edge" && args.size() == kind_at + 1) {
    inputs = edge_inputs();
  } else if (kind == "corpus" && args.size() > kind_at + 1) {
    const std::vector<std::string> names(args.begin() + static_cast<long>(kind_at) + 2, args.end());
    if (!corpus_inputs(args[kind_at + 1], names, inputs)) {
      // The test suite unpacks the corpus into DIR from the folder it was
      // configured with.
      std::printf(
          "corpus not found in %s (configure with -DQELVAR_CORPUS_SOURCE=DIR to name the corpus "
          "folder): skipped\n",
          args[kind_at + 1].c_str());
      return check ? EXIT_SKIPPED : 1;
    }
  } else {
    return usage();
  }

  if (!check) {
    for (const Input& input : inputs) std::printf("%s\n", digest_line(input).c_str());
    return 0;
  }
  const std::map<std::string, std::string> pinned = read_pinned(args[1]);
  int mismatches = 0;
  for (const Input& input : inputs) {
    const std::string line = digest_line(input);
    const auto it = pinned.find(input.name);
    if (it == pinned.end() || it->second != line) {
      std::printf("MISMATCH %s\n  pinned: %s\n  here:   %s\n", input.name.c_str(),
                  it == pinned.end() ? "(none)" : it->second.c_str(), line.c_str());
      ++mismatches;
    }
  }
  // Every pinned input of this kind must still be produced, unless only some
  // corpus files were asked for.
  const bool subset = kind == "corpus" && args.size() > kind_at + 2;
  for (const auto& [name, line] : pinned) {
    const bool is_corpus = name.rfind("corpus/", 0) == 0;
    if (subset || is_corpus != (kind == "corpus")) continue;
    bool produced = false;
    for (const Input& input : inputs) produced = produced || input.name == name;
    if (!produced) {
      std::printf("MISSING %s: pinned but no longer produced\n", name.c_str());
      ++mismatches;
    }
  }
  std::printf("%zu inputs checked, %d differ from %s (CRC-32 by %s)\n", inputs.size(), mismatches,
              args[1].c_str(), crc32_path_name());
  return mismatches == 0 ? 0 : 1;
}
