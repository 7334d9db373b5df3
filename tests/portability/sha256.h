// SHA-256, small and portable: it reads and writes bytes one at a time, so
// the digest is the same whatever the byte order or word size of the machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qelvar::test {

class Sha256 {
 public:
  Sha256();
  void update(const uint8_t* data, size_t length);
  // The digest as 64 lowercase hexadecimal digits; the object is spent after.
  std::string hex_digest();

 private:
  void compress(const uint8_t* chunk);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> pending_{};
  size_t pending_size_ = 0;
  uint64_t total_bytes_ = 0;
};

}  // namespace qelvar::test
