// The compressor's search loop, shared by its instruction-set paths. Each
// path's source file includes this header and instantiates pack_block with
// its own way of hashing a window of positions and of comparing bytes;
// everything here sits in an unnamed namespace so that each file gets its own
// copy, compiled for that file's instruction set, and no copy built for one
// processor can stand in for another's at link time.
//
// What makes the loop fast without changing a byte of its output (speeds of
// the whole corpus in 57344-byte blocks, against the plain loop's 93 MB/s):
// - A position is hashed once. Its lookup enters it into the table at once:
//   the next lookup comes after it either way, and nothing reads the table
//   in between.
// - Inside a match with an offset shorter than its length the bytes repeat
//   with the offset's period, so position q hashes like q + offset. Entering
//   q is then undone by entering q + offset later in the same insertion, and
//   only the last offset + 3 inner positions need entering.
// - Bytes are compared a machine word at a time. With the two points above
//   and control bits kept in a register, this took the loop to 128 MB/s.
// - Hashes are computed sixteen positions at a time into a window, and a
//   match's control bits are coded by table and written without branches.
// - Most branches that mispredicted went, found by counting, per source line,
//   the mispredictions of a simulated predictor: the test for an empty slot,
//   the loop over a short match's positions, the choice of how many tag
//   words a match opens. With all of this the AVX2 path reached 205 MB/s and
//   the portable one 152 MB/s.
// - A match writes only the tag words it can open in most cases, the open one
//   and the next, and a rare branch writes the others: 217 MB/s and 161 MB/s.
// - A slot holds its position rather than the position plus one, so that an
//   empty slot reads as position 0 and the test for it goes: a lookup loses
//   three dependent operations and a branch, 6-9 % for both paths.
// - The window holds each slot's byte offset in the table rather than its
//   index, which saves scaling every hash before its load or store: 3 % fewer
//   instructions and 1-2 % for the AVX2 path; for the portable one g++ 12 now
//   turns the window into SSE2 code, where it kept the hashes scalar before,
//   and that path went from 156 to 220 MB/s.
// - Each match fills the window at its first inner position before its
//   agreement loop rather than after its control bits: the next lookup
//   waits on that vector code, and the processor starts it only once it has
//   read that far. 6-7 % over the corpus (dickens, mr, reymont 9-13 %,
//   nci 4.5 %).
// Entering every position inside the matches still takes about 40 % of the
// time on the files made mostly of long matches, and what a lookup costs is
// mostly the wait for the slot and the candidate's bytes and the
// misprediction of whether it found a match. Tried and slower or no faster:
// reusing the lookup's window for a short match's positions when it covers
// them (the test mispredicts), a 16-byte first compare in the agreement loop,
// reading a window's hashes back from memory right after the vector store
// (the load waits for the store) or as 32-bit lanes, taking a short match's
// hashes from a register, and starting the next position's lookup before the
// current one is decided (20 % slower on the files with many literals).
// Also slower, measured against the loop as it stands: a writer that keeps
// pointers instead of indices (3-7 %), putting off a match's inner positions
// and control bits until the next lookup has loaded its slot and candidate
// (12 %, with the slot read again after the stores), prefetching the next
// lookup's candidate right after the agreement loop (4 %), and for these
// sources -fschedule-insns -fsched-pressure (6 %), -mtune=znver1 or -O2
// (22 %). No faster: whole windows two at a time, filling the last window of
// a long match before its whole windows, -funroll-loops, -falign-loops=32.
// Measured on Zen 3 (the AVX2 path over the corpus, old and new builds taking
// turns, five rounds), as ratios to the loop as it stands: a lookup's
// candidate does not depend on the tokens chosen before it, since every
// earlier position is in the table by then, so the table can be walked ahead
// of the tokens a chunk at a time, keeping each position's candidate in an
// array that the token loop reads. The stream is the same, but it is slower:
// 0.88 over the corpus (dickens 0.96, mr 0.82, nci and xml 0.83) with chunks
// of 512 positions, 0.85 with 128 and 0.81 with 2048, because keeping a
// candidate costs 1.1 ns a position against 0.6 ns for entering alone, and
// every position pays it; making the walk also compare the four bytes, so
// that the token loop tests a stored distance, 0.75. Also slower: a short
// match's clamped indices read from a table (0.89), stores past the match's
// last position that write back the slot's own value, so that no store
// address waits for the length (0.85-0.87), a 16-byte first compare in the
// agreement loop (0.96, as on Zen 1), marking the literal test likely
// (0.96), writing the word after the open one at the stream's end whenever
// more tokens follow (0.97), and compiling this path for BMI1 and BMI2 too
// (0.95, with -falign-loops=32 or -falign-jumps=32 0.96). No faster:
// storing a match's first three inner positions without clamping (0.99-1.00),
// prefetching the table lines that the lookup after a short match may read
// (0.97-1.00). A literal and a match of four to seven bytes taken in one
// branch-free step, with the slots of every position hashed ahead a chunk at
// a time, gives the same stream at 0.55-0.61: each step's position then
// depends on the last one's slot, candidate and compare, which costs more
// than the branch it saves. Also slower: hashing the lookup after a match
// with scalar code instead of reading the window (0.93), prefetching in the
// literal path the slot four or eight positions ahead (0.87-1.03 by file,
// most below 1), and a tune= in this path's target pragma (0.90 for znver3,
// znver2, haswell or skylake). On random bytes, all literals, the loop
// without a literal's table store (the table then stays empty) ran 1.57
// times as fast, and without the slot load and the candidate's bytes 1.03
// times: a literal's cost is mostly its store into the table.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "tarnel_format.h"

namespace tarnel {
namespace {

inline uint32_t load32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The agreement loop compares a machine word at a time: eight bytes, or
// four where words are 32 bits wide and counting the zeros of a 64-bit value
// would take a library call.
using Word = std::size_t;

inline Word load_word(const uint8_t* at) {
  Word value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// A slot holds its position itself, and an emptied slot reads as position 0.
// That needs no test for an empty slot: position 0 is entered before the first
// lookup, so if its four bytes equalled those at a lookup's position, both
// would hash alike and that slot would not be empty. A lookup that meets an
// empty slot compares position 0, finds fewer than four bytes agree and
// writes a literal, as it must.
//
// The work memory may be unaligned, so slots go through memcpy; the table is
// private to one call, so its byte order does not matter.
//
// Slots are found by their byte offset in the table, twice the slot index:
// the hashes come out of the window that way, which saves scaling each one.
inline uint32_t load_slot(const uint8_t* table, uint32_t offset) {
  uint16_t value;
  std::memcpy(&value, table + offset, sizeof value);
  return value;
}

inline void store_slot(uint8_t* table, uint32_t offset, uint32_t position) {
  const auto reference = static_cast<uint16_t>(position);
  std::memcpy(table + offset, &reference, sizeof reference);
}

// The byte offset in the table of the slot for the four bytes b0..b3.
constexpr uint32_t slot_offset(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
  return 2 * position_hash(b0, b1, b2, b3);
}

inline uint32_t slot_offset_at(const uint8_t* block, uint32_t position) {
  return slot_offset(block[position], block[position + 1], block[position + 2],
                     block[position + 3]);
}

// How many of the bytes that two natively loaded words hold, in memory order,
// agree before the first that differs; `difference` is their XOR, not 0.
inline uint32_t agreeing_bytes(Word difference) {
  assert(difference != 0);
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<uint32_t>(std::countr_zero(difference)) / 8;
  } else {
    return static_cast<uint32_t>(std::countl_zero(difference)) / 8;
  }
}

// How many bytes from `from` on equal those from `here` on, counting from
// `known` (bytes already seen to agree) up to at most `limit`, where
// here + limit is the block's end. The ranges may overlap: a match may copy
// bytes it produces itself.
inline uint32_t word_agreement(const uint8_t* from, const uint8_t* here, uint32_t known,
                               uint32_t limit) {
  assert(from < here && known <= limit);
  uint32_t length = known;
  while (length + sizeof(Word) <= limit) {
    const Word difference = load_word(from + length) ^ load_word(here + length);
    if (difference != 0) return length + agreeing_bytes(difference);
    length += sizeof(Word);
  }
  while (length < limit && from[length] == here[length]) ++length;
  return length;
}

// A code of `length` control bits, the first of them in bit length - 1 of
// `bits`.
struct Code {
  uint32_t bits;
  uint32_t length;
};

// v from 2 to 65535 as pairs of a data bit and a continuation bit: the bits
// after v's leading 1, most significant first, each followed by 1 while
// another pair follows and by 0 after the last.
constexpr Code gamma_code(uint32_t value) {
  const uint32_t pairs = static_cast<uint32_t>(std::bit_width(value)) - 1;
  // Spread the data bits apart so that each gets an empty place below it.
  uint32_t data = value ^ (1u << pairs);
  data = (data | (data << 8)) & 0x00FF00FF;
  data = (data | (data << 4)) & 0x0F0F0F0F;
  data = (data | (data << 2)) & 0x33333333;
  data = (data | (data << 1)) & 0x55555555;
  const uint32_t length = 2 * pairs;
  const uint32_t continuations = 0x55555554u & ((1u << length) - 1);
  return {(data << 1) | continuations, length};
}

static_assert(gamma_code(2).bits == 0b00 && gamma_code(2).length == 2);
static_assert(gamma_code(10).bits == 0b011100 && gamma_code(10).length == 6);
static_assert(gamma_code(257).bits == 0b0101010101010110 && gamma_code(257).length == 16);

// A match token's first control bits: its kind bit 1 and the gamma code of
// its length - 2.
constexpr Code kind_and_length_code(uint32_t length) {
  const Code code = gamma_code(length - 2);
  return {(1u << code.length) | code.bits, code.length + 1};
}

// Codes a match's kind bit and length, and its high offset part, by table:
// most lengths and every high offset part take one load.
struct GammaTables {
  // The kind bit 1 followed by the gamma code of length - 2, for lengths
  // below kShortLengths.
  static constexpr uint32_t kShortLengths = 256;
  Code kind_and_length[kShortLengths];
  Code high_offset[256];  // the gamma code of high + 2
};

constexpr GammaTables make_gamma_tables() {
  GammaTables tables{};
  for (uint32_t length = kMinMatchLength; length < GammaTables::kShortLengths; ++length) {
    tables.kind_and_length[length] = kind_and_length_code(length);
  }
  for (uint32_t high = 0; high < 256; ++high) tables.high_offset[high] = gamma_code(high + 2);
  return tables;
}

inline constexpr GammaTables kGammaTables = make_gamma_tables();

// The stream under construction, from its first tag word on: a block of two
// or more bytes always has one at stream indices 1 and 2.
//
// The control bits of the open tag word wait at the top of a 64-bit register,
// and a match puts all of its control bits in at once (47 at most, which may
// fill the open word and open up to three more). Every word that the match
// touches is written, low byte first whatever the processor's byte order;
// writing a word whose value has not changed does no harm. Whether a match
// opens a word or not is as good as random, so the open word and the first
// word after it are both written: when no word is opened, the second store
// goes to the open word's place, which its own value then overwrites. A
// match that opens two or three words is rare (at most 3 % of the matches
// in any corpus file), and a branch handles it: writing those two words on
// every match cost 3 % of the speed. Nothing is written past the stream's
// end.
struct TagWriter {
  explicit TagWriter(uint8_t* destination) : out(destination) { store_tag(tag_at, 0); }

  uint8_t* out;
  uint32_t size = 3;    // bytes written or reserved so far: block byte 0 and the first tag word
  uint32_t tag_at = 1;  // stream index of the open tag word
  uint64_t bits = 0;    // the open word's control bits, from bit 63 down
  uint32_t used = 0;    // bits of the open word in use; kTagBits once it is full

  void put_byte(uint8_t value) { out[size++] = value; }

  void store_tag(uint32_t at, uint64_t word) {
    const auto value = static_cast<uint16_t>(word);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out + at, &value, sizeof value);
    } else {
      out[at] = static_cast<uint8_t>(value);
      out[at + 1] = static_cast<uint8_t>(value >> 8);
    }
  }

  void put_literal(uint8_t value) {
    // Its kind bit is 0, which the zeros of a newly opened word already say.
    if (used == kTagBits) {
      tag_at = size;
      store_tag(tag_at, 0);
      size += 2;
      bits = 0;
      used = 0;
    }
    ++used;
    put_byte(value);
  }

  void put_match(uint32_t length, uint32_t offset) {
    const Code head = length < GammaTables::kShortLengths ? kGammaTables.kind_and_length[length]
                                                          : kind_and_length_code(length);
    const Code high = kGammaTables.high_offset[(offset - 1) >> 8];
    const uint32_t count = head.length + high.length;
    assert(count <= 47);
    const uint32_t total = used + count;
    bits |= ((uint64_t{head.bits} << high.length) | high.bits) << (64 - total);
    // The words after the open one that the match's bits reach into; they
    // stand one after another, since no byte comes between a token's bits.
    const uint32_t opened = (total - 1) / kTagBits;
    // Chosen by masks: compilers turn a plain choice between the places
    // into branches.
    const auto place = [&](uint32_t word) {
      const uint32_t exists = 0u - static_cast<uint32_t>(opened >= word);
      return tag_at + ((size + 2 * (word - 1) - tag_at) & exists);
    };
    if (opened >= 2) [[unlikely]] {
      store_tag(place(3), bits);
      store_tag(place(2), bits >> 16);
    }
    store_tag(place(1), bits >> 32);
    store_tag(tag_at, bits >> 48);
    tag_at += (size + 2 * opened - 2 - tag_at) & (0u - static_cast<uint32_t>(opened != 0));
    size += 2 * opened;
    bits <<= kTagBits * opened;
    used = total - kTagBits * opened;
    put_byte(static_cast<uint8_t>(offset - 1));
  }
};

inline constexpr uint32_t kWindow = 16;

// Hashes kWindow positions at a time into a window, with Path::window
// computing the slot offsets of positions at to at + kWindow - 1 from the
// bytes at[0] to at[kWindow + 2].
template <class Path>
class WindowHashes {
 public:
  WindowHashes(const uint8_t* block, uint32_t n) : block_(block), n_(n) {}

  uint32_t at(uint32_t position) {
    if (position - base_ >= kWindow) fill(position);
    return window_[position - base_];
  }

  // Enters positions first to last, in this order; there are at least three.
  // The window may already start where the whole windows end.
  void enter(uint8_t* table, uint32_t first, uint32_t last) {
    assert(last >= first + 2);
    uint32_t from = first;
    for (; last - from >= kWindow; from += kWindow) enter_whole_window(table, from);
    if (from != base_) fill(from);
    // Most matches are short: the first eight positions go in without a test
    // each, those past the last as the last once more. That rewrites its slot
    // with the value it already holds, which costs less than a branch that
    // mispredicts on every other match.
    const uint32_t final = last - from;
    for (uint32_t k = 0; k < 8; ++k) {
      const uint32_t at = k < final ? k : final;
      store_slot(table, window_[at], from + at);
    }
    if (final >= 8) {
      for (uint32_t k = 8; k < kWindow; ++k) {
        const uint32_t at = k < final ? k : final;
        store_slot(table, window_[at], from + at);
      }
    }
  }

  void fill(uint32_t from) {
    base_ = from;
    if (from + kWindow + 3 <= n_) {
      Path::window(block_ + from, window_);
    } else {
      // Near the end only the positions with four bytes left are hashed;
      // no other is ever asked for.
      for (uint32_t k = 0; k < kWindow && from + k + 4 <= n_; ++k) {
        window_[k] = static_cast<uint16_t>(slot_offset_at(block_, from + k));
      }
    }
  }

 private:
  // Whole windows inside a match never come near the block's end, and they
  // are hashed into a local array rather than the window. Reading the hashes
  // four at a time and taking them apart in a register saves loads: a loop
  // that entered nothing but whole windows took 1.04 ns a position this way
  // and 1.40 ns with a load for each hash.
  void enter_whole_window(uint8_t* table, uint32_t from) const {
    alignas(32) uint16_t hashes[kWindow];
    Path::window(block_ + from, hashes);
    for (uint32_t quarter = 0; quarter < kWindow; quarter += 4) {
      uint64_t four;
      std::memcpy(&four, hashes + quarter, sizeof four);
      for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t lane = std::endian::native == std::endian::little ? k : 3 - k;
        store_slot(table, static_cast<uint32_t>(four >> (16 * lane)) & 0xFFFF, from + quarter + k);
      }
    }
  }

  const uint8_t* block_;
  uint32_t n_;
  uint32_t base_ = 0 - kWindow;  // no window yet: every position lies outside
  uint16_t window_[kWindow];
};

// The window in plain code, which compilers may turn into vector code.
struct PortablePath {
  static void window(const uint8_t* at, uint16_t* hashes) {
    for (uint32_t k = 0; k < kWindow; ++k) {
      hashes[k] = static_cast<uint16_t>(slot_offset(at[k], at[k + 1], at[k + 2], at[k + 3]));
    }
  }

  static uint32_t agreement(const uint8_t* from, const uint8_t* here, uint32_t known,
                            uint32_t limit) {
    return word_agreement(from, here, known, limit);
  }
};

// Packs one block with the window and the agreement loop of `Path`.
template <class Path>
uint16_t pack_block(const uint8_t* source, uint8_t* destination, uint16_t length, void* workmem) {
  uint8_t* table = static_cast<uint8_t*>(workmem);
  std::memset(table, 0, kWorkmemSize);
  const uint32_t n = length;
  if (n == 0) return 0;

  destination[0] = source[0];
  if (n == 1) return 1;
  TagWriter writer(destination);
  uint32_t position = 1;

  // Lookups happen while more than four bytes remain from the position on;
  // the last four or fewer are literals. So every position that is hashed has
  // its four bytes inside the block.
  if (n > kMinMatchLength + 1) {
    const uint32_t search_end = n - kMinMatchLength;
    WindowHashes<Path> hashes(source, n);
    store_slot(table, hashes.at(0), 0);
    while (position < search_end) {
      const uint32_t slot = hashes.at(position);
      const uint8_t* here = source + position;
      const uint8_t* from = source + load_slot(table, slot);
      store_slot(table, slot, position);
      // One test refuses both an empty slot and a candidate whose bytes differ.
      if (load32(from) != load32(here)) {
        writer.put_literal(*here);
        ++position;
        continue;
      }
      // The window that the match's inner positions and most next lookups
      // take their hashes from. Its vector code is a long chain, and the
      // next lookup waits for it: started here, ahead of the agreement loop
      // and the writer, it is ready sooner.
      hashes.fill(position + 1);
      const uint32_t match = Path::agreement(from, here, kMinMatchLength, n - position);
      const auto offset = static_cast<uint32_t>(here - from);
      writer.put_match(match, offset);
      const uint32_t next = position + match;
      if (next < search_end) {
        // Only the inner positions that no later one in the match undoes.
        const uint32_t first = match > offset + 4 ? next - 3 - offset : position + 1;
        hashes.enter(table, first, next - 1);
      }
      position = next;
    }
  }
  for (; position < n; ++position) writer.put_literal(source[position]);
  return static_cast<uint16_t>(writer.size);
}

}  // namespace
}  // namespace tarnel
