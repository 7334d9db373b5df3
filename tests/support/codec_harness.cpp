/*
 * Runs pack and depack functions on guarded buffers and compares them with the reference codec.
 * GuardedCodec copies each input against a guard page, fills the output with canaries, makes the
 * call and looks for canaries that changed where nothing may be written. depacks_like_reference
 * decodes one stream both ways and compares results and bytes. StreamWriter builds such streams by
 * hand, interleaving 16-bit tag words with raw bytes.
 */
#include "support/codec_harness.h"

#include <algorithm>

#include "reference/reference_codec.h"
#include "support/byte_strings.h"

namespace qelvar::test {
namespace {

// The largest value of the codec's 16-bit lengths and capacities, so one set of buffers serves
// calls of any size.
constexpr size_t LARGEST = 65535;

// The last `size` bytes of `buffer`, which end at its guard page, or its
// first ones, which start at its guard page.
uint8_t* placed(GuardedBuffer& buffer, size_t size, GuardSide side) {
  // `size` must not exceed the buffer's, or the pointer would land before its start.
  return side == GuardSide::after_end ? buffer.data() + buffer.size() - size : buffer.data();
}

// Gives bytes.size() when every byte is still the canary. A write that happens to store the canary
// value itself goes unnoticed.
size_t first_touched(std::span<const uint8_t> bytes) {
  return static_cast<size_t>(
      std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != CANARY; }) -
      bytes.begin());
}

}  // namespace

namespace {

// The rows of `rows` that this processor runs, in their order.
template <class Path, class Row, size_t count>
std::vector<Path> runnable(const Row (&rows)[count]) {
  std::vector<Path> paths;
  for (const Row& row : rows) {
    if (tarnel::runs_here(row)) paths.push_back({row.name, row.function});
  }
  return paths;
}

}  // namespace

const std::vector<PackPath>& pack_paths() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<PackPath> paths = runnable<PackPath>(tarnel::PACK_PATHS);
  return paths;
}

const std::vector<DepackPath>& depack_paths() {
  static const std::vector<DepackPath> paths = runnable<DepackPath>(tarnel::DEPACK_PATHS);
  return paths;
}

GuardedCodec::GuardedCodec()
    : block_(LARGEST),
      packed_(LARGEST),
      workmem_(TARNEL_WORKMEM_SIZE),
      source_(LARGEST),
      destination_(LARGEST),
      front_guarded_source_(LARGEST, GuardSide::before_start),
      front_guarded_destination_(LARGEST, GuardSide::before_start) {}

// This is the whole buffer, while pack() hands over only its last tarnel_workmem_size(n) bytes;
// filling all of it covers them for any n.
std::span<uint8_t> GuardedCodec::workmem() { return workmem_.span(); }

std::vector<uint8_t> GuardedCodec::pack(std::span<const uint8_t> block,
                                        tarnel::PackFunction packer) {
  const auto n = static_cast<uint16_t>(block.size());
  uint8_t* source = placed(block_, block.size(), GuardSide::after_end);
  std::copy(block.begin(), block.end(), source);
  const size_t capacity = tarnel_max_packed_size(n);
  uint8_t* destination = placed(packed_, capacity, GuardSide::after_end);
  std::fill_n(destination, capacity, CANARY);
  uint8_t* work = placed(workmem_, tarnel_workmem_size(n), GuardSide::after_end);

  const uint16_t size = packer(source, destination, n, work);

  const std::span<const uint8_t> spare(destination + size, capacity - size);
  const size_t touched = first_touched(spare);
  // A non-fatal check: the stream is still returned after a failure. The sum turns the index
  // within the spare part into one within the destination.
  EXPECT_EQ(touched, spare.size()) << "tarnel_pack of " << n << " bytes returned " << size
                                   << " but wrote destination[" << size + touched << "]";
  return std::vector<uint8_t>(destination, destination + size);
}

Decoded GuardedCodec::depack(std::span<const uint8_t> stream, uint16_t length, uint16_t capacity,
                             tarnel::DepackFunction decoder, GuardSide side) {
  const bool at_end = side == GuardSide::after_end;
  uint8_t* source = placed(at_end ? source_ : front_guarded_source_, stream.size(), side);
  std::copy(stream.begin(), stream.end(), source);
  uint8_t* destination = placed(at_end ? destination_ : front_guarded_destination_, capacity, side);
  std::fill_n(destination, capacity, CANARY);

  const uint16_t result =
      decoder(source, destination, length, static_cast<uint16_t>(stream.size()), capacity);

  Decoded decoded{result, std::vector<uint8_t>(destination, destination + capacity)};
  // With length 10 and capacity 16, bytes 10 to 15 must still be canaries. When length is not
  // below capacity there is no such tail, and forming the range could run past the vector's end.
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
  // Drops the spare byte again, so that the destination holds exactly `capacity` bytes.
  decoded.destination.pop_back();
  return decoded;
}

}  // namespace

ReferenceDecoded reference_depack(std::span<const uint8_t> stream, uint16_t length,
                                  uint16_t capacity) {
  ReferenceDecoded decoded{reference_depack_over(stream, length, capacity, CANARY), 0};
  // The reference writes front to back and nothing past what it produced, so
  // a second run over another canary first differs where production stopped.
  const Decoded other =
      reference_depack_over(stream, length, capacity, static_cast<uint8_t>(~CANARY));
  // Written bytes are equal in both runs, while untouched ones hold 0xA5 in one and 0x5A in the
  // other. If 3 of 8 bytes were produced, the runs first differ at index 3. One run would not do,
  // since a restored byte may itself equal the canary. If the whole capacity was written, the runs
  // never differ and the count is the capacity.
  decoded.produced =
      static_cast<size_t>(std::mismatch(decoded.destination.begin(), decoded.destination.end(),
                                        other.destination.begin())
                              .first -
                          decoded.destination.begin());
  return decoded;
}

::testing::AssertionResult depacks_like_reference(GuardedCodec& codec, const DepackPath& path,
                                                  std::span<const uint8_t> stream, uint16_t length,
                                                  uint16_t capacity, GuardSide side) {
  const ReferenceDecoded want = reference_depack(stream, length, capacity);
  const Decoded got = codec.depack(stream, length, capacity, path.depack, side);
  const auto context = [&] {
    return path.name + ", length " + std::to_string(length) + ", capacity " +
           std::to_string(capacity) + ": ";
  };
  if (got.result != want.result) {
    return ::testing::AssertionFailure()
           << context() << "result " << got.result << ", the reference's " << want.result;
  }
  // After a failure only the bytes the reference produced are compared, because a decoder may
  // leave other content in the rest below `length`.
  const size_t agreed = want.result == length ? length : want.produced;
  const ::testing::AssertionResult same = same_bytes(std::span(got.destination).first(agreed),
                                                     std::span(want.destination).first(agreed));
  if (!same) {
    return ::testing::AssertionFailure()
           << context()
           << (want.result == length ? "restored bytes differ: "
                                     : "bytes produced before the failure differ: ")
           << same.message();
  }
  return ::testing::AssertionSuccess();
}

void StreamWriter::literal(uint8_t value) {
  // The flag goes first: it may reserve a new tag word, which has to stand before the literal's
  // byte.
  bit(0);
  bytes_.push_back(value);
  ++produced_;
}

void StreamWriter::match_codes(uint64_t length_code, uint64_t high_code, uint8_t low) {
  bit(1);
  gamma(length_code);
  gamma(high_code);
  bytes_.push_back(low);
  // Lengths count modulo 65536: a length code of 65535 stands for 65537 and adds 1 byte, and 65534
  // adds none.
  produced_ += (length_code + 2) & 0xFFFF;
}

void StreamWriter::match(uint32_t length, uint32_t offset) {
  // Length 5 at offset 300 gives length code 3; offset - 1 is 0x12B, so the high code is 1 + 2 = 3
  // and the low byte 0x2B. Adding 2 keeps the high code at 2 or more, so that its gamma code has
  // at least one pair of bits.
  match_codes(length - 2, ((offset - 1) >> 8) + 2, static_cast<uint8_t>(offset - 1));
}

std::vector<uint8_t> StreamWriter::finish() {
  // With no bits pending, storing would overwrite the last full tag word with zeros. A partly
  // filled word keeps zeros in its unused low bits. Add no tokens after that, as their bits would
  // start a new word while a reader is still in the old one.
  if (used_ != 0) store_tag();
  return bytes_;
}

// A tag word is reserved where the stream stands when its first bit comes.
void StreamWriter::bit(uint32_t value) {
  // Reserving waits for the next bit rather than following the sixteenth: if that one was a
  // literal's flag, the literal's byte must come before the new word.
  if (used_ == 0) {
    tag_at_ = bytes_.size();
    bytes_.resize(bytes_.size() + 2);
  }
  // Bits fill the word from the top down, and `value` must be 0 or 1.
  tag_ |= value << (15 - used_);
  if (++used_ == 16) store_tag();
}

// Leaves the top set bit implicit and writes each lower bit followed by 1 if more come, 0 if it is
// the last. For 6, binary 110, that is 1 1 0 0. A value of 1 writes nothing, and 0 is not allowed,
// since the search for the top bit would never find one.
void StreamWriter::gamma(uint64_t value) {
  int top = 63;
  while (!(value >> top)) --top;
  for (int i = top - 1; i >= 0; --i) {
    bit(static_cast<uint32_t>(value >> i) & 1);
    bit(i > 0 ? 1 : 0);
  }
}

void StreamWriter::store_tag() {
  // Low byte first, into the two bytes reserved earlier; raw bytes may already follow them.
  bytes_[tag_at_] = static_cast<uint8_t>(tag_);
  bytes_[tag_at_ + 1] = static_cast<uint8_t>(tag_ >> 8);
  tag_ = 0;
  used_ = 0;
}

}  // namespace qelvar::test
