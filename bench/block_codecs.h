// Tarnel and the peer libraries it is measured against, behind one small
// interface so that every codec runs over the same blocks in the same loop.
// The peers are compiled in only where their development files were found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qelvar::bench {

class BlockCodec {
 public:
  virtual ~BlockCodec() = default;

  // How the codec is named in benchmark names and tables.
  virtual std::string name() const = 0;

  // The destination size that any block of `length` bytes packs into.
  virtual size_t max_packed_size(size_t length) const = 0;

  // Packs `block` into `destination` (at least max_packed_size bytes) and
  // returns the packed size, or 0 on failure.
  virtual size_t pack(std::span<const uint8_t> block, std::span<uint8_t> destination) = 0;

  // Restores `packed` into `destination`, which holds exactly the block's
  // original length; true when that many bytes came back.
  virtual bool restore(std::span<const uint8_t> packed, std::span<uint8_t> destination) = 0;
};

using BlockCodecList = std::vector<std::unique_ptr<BlockCodec>>;

struct BlockCodecs {
  // Timed packing and restoring: Tarnel first, then every peer that was
  // built in.
  BlockCodecList whole;
  // Timed packing only: "tarnel NAME" for each row of the compressor's path
  // list that this processor runs, restoring with tarnel_depack.
  BlockCodecList pack_paths;
  // Timed restoring only: each runnable row of the decompressor's list, on
  // what tarnel_pack packs.
  BlockCodecList depack_paths;
  // The rows this processor cannot run, one line each, for the reader.
  std::vector<std::string> not_run;
};

BlockCodecs make_block_codecs();

}  // namespace qelvar::bench
