#include "support/codec_harness.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "reference/reference_codec.h"
#include "tarnel.h"
#include "tarnel_paths.h"

namespace qelvar::test {
namespace {

constexpr size_t kLargest = 65535;

// The last `size` bytes of `buffer`, which end at its guard page.
uint8_t* tail(GuardedBuffer& buffer, size_t size) { return buffer.data() + buffer.size() - size; }

size_t first_touched(std::span<const uint8_t> bytes) {
  return static_cast<size_t>(
      std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != kCanary; }) -
      bytes.begin());
}

}  // namespace

const std::vector<PackPath>& pack_paths() {
  static const std::vector<PackPath> paths = [] {
    std::vector<PackPath> available;
    for (const tarnel::PathInfo& info : tarnel::paths_of(tarnel::Operation::pack)) {
      if (tarnel::path_available(info.path)) {
        available.push_back({info.name, tarnel::pack_function(info.path)});
      }
    }
    return available;
  }();
  return paths;
}

const std::vector<DepackPath>& depack_paths() {
  static const std::vector<DepackPath> paths = [] {
    std::vector<DepackPath> available;
    for (const tarnel::PathInfo& info : tarnel::paths_of(tarnel::Operation::depack)) {
      if (tarnel::path_available(info.path)) {
        available.push_back({info.name, tarnel::depack_function(info.path)});
      }
    }
    return available;
  }();
  return paths;
}

GuardedCodec::GuardedCodec()
    : block_(kLargest),
      packed_(kLargest),
      workmem_(TARNEL_WORKMEM_SIZE),
      source_(kLargest),
      destination_(kLargest) {}

std::span<uint8_t> GuardedCodec::workmem() { return workmem_.span(); }

std::vector<uint8_t> GuardedCodec::pack(std::span<const uint8_t> block,
                                        const PackFunction& packer) {
  const auto n = static_cast<uint16_t>(block.size());
  uint8_t* source = tail(block_, block.size());
  std::copy(block.begin(), block.end(), source);
  const size_t capacity = tarnel_max_packed_size(n);
  uint8_t* destination = tail(packed_, capacity);
  std::fill_n(destination, capacity, kCanary);
  uint8_t* work = tail(workmem_, tarnel_workmem_size(n));

  const uint16_t size = packer(source, destination, n, work);

  const std::span<const uint8_t> spare(destination + size, capacity - size);
  const size_t touched = first_touched(spare);
  EXPECT_EQ(touched, spare.size()) << "tarnel_pack of " << n << " bytes returned " << size
                                   << " but wrote destination[" << size + touched << "]";
  return std::vector<uint8_t>(destination, destination + size);
}

Decoded GuardedCodec::depack(std::span<const uint8_t> stream, uint16_t length, uint16_t capacity,
                             const DepackFunction& decoder) {
  uint8_t* source = tail(source_, stream.size());
  std::copy(stream.begin(), stream.end(), source);
  uint8_t* destination = tail(destination_, capacity);
  std::fill_n(destination, capacity, kCanary);

  const uint16_t result =
      decoder(source, destination, length, static_cast<uint16_t>(stream.size()), capacity);

  Decoded decoded{result, std::vector<uint8_t>(destination, destination + capacity)};
  if (length < capacity) {
    const std::span<const uint8_t> spare(decoded.destination.begin() + length,
                                         decoded.destination.end());
    const size_t touched = first_touched(spare);
    EXPECT_EQ(touched, spare.size()) << "tarnel_depack with length " << length
                                     << " wrote destination[" << length + touched << "]";
  }
  return decoded;
}

std::vector<uint8_t> reference_pack(std::span<const uint8_t> block) {
  const auto n = static_cast<uint16_t>(block.size());
  std::vector<uint8_t> destination(tarnel_max_packed_size(n));
  std::vector<uint8_t> work(TARNEL_WORKMEM_SIZE);
  const uint16_t size = reference::pack(block.data(), destination.data(), n, work.data());
  destination.resize(size);
  return destination;
}

namespace {

Decoded reference_depack_over(std::span<const uint8_t> stream, uint16_t length, uint16_t capacity,
                              uint8_t canary) {
  // One spare byte keeps data() valid for the empty source and destination.
  std::vector<uint8_t> source(stream.begin(), stream.end());
  source.push_back(0);
  Decoded decoded{0, std::vector<uint8_t>(size_t{capacity} + 1, canary)};
  decoded.result = reference::depack(source.data(), decoded.destination.data(), length,
                                     static_cast<uint16_t>(stream.size()), capacity);
  decoded.destination.pop_back();
  return decoded;
}

}  // namespace

ReferenceDecoded reference_depack(std::span<const uint8_t> stream, uint16_t length,
                                  uint16_t capacity) {
  ReferenceDecoded decoded{reference_depack_over(stream, length, capacity, kCanary), 0};
  // The reference writes front to back and nothing past what it produced, so
  // a second run over another canary first differs where production stopped.
  const Decoded other =
      reference_depack_over(stream, length, capacity, static_cast<uint8_t>(~kCanary));
  decoded.produced =
      static_cast<size_t>(std::mismatch(decoded.destination.begin(), decoded.destination.end(),
                                        other.destination.begin())
                              .first -
                          decoded.destination.begin());
  return decoded;
}

}  // namespace qelvar::test
