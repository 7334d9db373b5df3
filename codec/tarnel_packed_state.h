// What the writer and the reader of packed files share: how a state is made
// in the caller's memory and recognised again, and how bytes move between the
// caller's buffers and a state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "tarnel.h"

namespace tarnel {

// Bytes a buffer has left to take or to give.
inline size_t remaining(const tarnel_in_buffer& in) { return in.size - in.position; }
inline size_t remaining(const tarnel_out_buffer& out) { return out.size - out.position; }
inline const uint8_t* next_byte(const tarnel_in_buffer& in) {
  return static_cast<const uint8_t*>(in.data) + in.position;
}
inline uint8_t* next_byte(const tarnel_out_buffer& out) {
  return static_cast<uint8_t*>(out.data) + out.position;
}

// A buffer the calls can work with: its position within its size, and data
// wherever there are bytes to take or give.
template <typename Buffer>
bool is_usable(const Buffer* buffer) {
  return buffer != nullptr && buffer->position <= buffer->size &&
         (buffer->data != nullptr || buffer->position == buffer->size);
}

// Takes up to `wanted` bytes of `in` into `target`; returns how many it took.
inline size_t take_bytes(tarnel_in_buffer& in, uint8_t* target, size_t wanted) {
  const size_t count = wanted < remaining(in) ? wanted : remaining(in);
  if (count > 0) std::memcpy(target, next_byte(in), count);
  in.position += count;
  return count;
}

// Gives up to `count` bytes of `source` to `out`; returns how many it gave.
inline size_t give_bytes(tarnel_out_buffer& out, const uint8_t* source, size_t count) {
  if (count > remaining(out)) count = remaining(out);
  if (count > 0) std::memcpy(next_byte(out), source, count);
  out.position += count;
  return count;
}

// What a state holds for the caller's output: buffer[begin..end-1] of the
// state's buffer, the rest of a block that met too little output space.
struct PendingBytes {
  uint32_t begin = 0;
  uint32_t end = 0;

  void hold(size_t count) {
    begin = 0;
    end = static_cast<uint32_t>(count);
  }
  // Gives `out` what it takes; true when nothing is left.
  bool give(const uint8_t* buffer, tarnel_out_buffer& out) {
    begin += static_cast<uint32_t>(give_bytes(out, buffer + begin, end - begin));
    return begin == end;
  }
};

// A state in the caller's memory: made there by init, and recognised by its
// first word, which tells a writer from a reader and either from memory that
// init never touched (zeroed memory, above all). Init asks for State::SIZE,
// the size the header promises, so that a later library of the same major
// version may use all of it.
template <typename State>
State* make_state(void* memory, size_t size) {
  static_assert(sizeof(State) <= State::SIZE && State::SIZE % TARNEL_STATE_ALIGNMENT == 0);
  static_assert(TARNEL_STATE_ALIGNMENT % alignof(State) == 0);
  if (memory == nullptr || size < State::SIZE ||
      reinterpret_cast<uintptr_t>(memory) % TARNEL_STATE_ALIGNMENT != 0) {
    return nullptr;
  }
  // Default-initialised: the bookkeeping is set, the buffers are left as
  // they are, so that init takes the same few steps whatever the size.
  return ::new (memory) State;
}

template <typename State>
bool is_state(const State* state) {
  return state != nullptr && state->marker == State::MARKER;
}

}  // namespace tarnel
