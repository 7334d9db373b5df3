/*
 * Tarnel: a byte-oriented block codec of the LZ77 family.
 *
 * One call packs or restores one block held in memory. A block holds at most
 * TARNEL_MAX_BLOCK_LENGTH bytes; every length and result is a 16-bit unsigned
 * value. The library allocates nothing, prints nothing, performs no input or
 * output and keeps no state between calls, so calls on separate buffers may
 * run concurrently.
 */
#ifndef TARNEL_H
#define TARNEL_H

#include <stdint.h>

/* The library's version; the number is major * 10000 + minor * 100 + patch. */
#define TARNEL_VERSION_MAJOR 1
#define TARNEL_VERSION_MINOR 0
#define TARNEL_VERSION_PATCH 0
#define TARNEL_VERSION_NUMBER \
  (TARNEL_VERSION_MAJOR * 10000 + TARNEL_VERSION_MINOR * 100 + TARNEL_VERSION_PATCH)
#define TARNEL_VERSION_STRING "1.0.0"

#ifdef __cplusplus
extern "C" {
#endif

/* The largest block length whose worst-case packed size still fits in 16 bits. */
#define TARNEL_MAX_BLOCK_LENGTH 58197

/* Compile-time twins of the two size functions below, for static buffers. */
#define TARNEL_MAX_PACKED_SIZE(n) ((uint16_t)((n) + ((n) >> 3) + 64))
#define TARNEL_WORKMEM_SIZE 32768

/*
 * tarnel_max_packed_size() returns n + n/8 + 64, computed modulo 65536: the
 * number of bytes a destination must hold to receive the packed stream of any
 * block of n bytes. The bound holds for n up to TARNEL_MAX_BLOCK_LENGTH (which
 * gives 65535); above that the sum wraps and means nothing.
 */
uint16_t tarnel_max_packed_size(uint16_t n);

/*
 * tarnel_workmem_size() returns the size of the scratch memory that
 * tarnel_pack() needs: 32768 bytes, whatever the length.
 */
uint16_t tarnel_workmem_size(uint16_t n);

/*
 * tarnel_pack() compresses source[0..length-1] into destination and returns
 * the number of bytes written there: 0 exactly when length is 0, otherwise at
 * least 1. The output depends on nothing but the source bytes.
 *
 * REQUIRES: length <= TARNEL_MAX_BLOCK_LENGTH;
 *           destination holds at least tarnel_max_packed_size(length) bytes;
 *           workmem holds tarnel_workmem_size(length) bytes, of any content
 *           and any alignment;
 *           source, destination and workmem do not overlap.
 * None of this is checked.
 */
uint16_t tarnel_pack(const uint8_t* source, uint8_t* destination, uint16_t length, void* workmem);

/*
 * tarnel_depack() restores exactly length bytes from the packed stream
 * source[0..source_length-1] into destination and returns length on success.
 * On any failure it returns (length + 1) mod 65536, a value that never equals
 * length; the destination then holds the bytes produced before the failure,
 * which are no usable part of the block.
 *
 * Safe for untrusted input: whatever the source holds, and for any length,
 * source_length and capacity, the call reads only source[0..source_length-1],
 * writes only destination[0..length-1] and never at or beyond capacity, and
 * returns. A length of 0, a length above capacity and a source_length of 0
 * always fail. Bytes after the end of the stream never change the result,
 * but up to 15 of them may be read where source_length covers them: literals
 * are loaded 16 bytes at a time, ahead of the tokens that use them.
 *
 * REQUIRES: destination holds capacity bytes and does not overlap source.
 */
uint16_t tarnel_depack(const uint8_t* source, uint8_t* destination, uint16_t length,
                       uint16_t source_length, uint16_t capacity);

/*
 * tarnel_crc32() returns the standard CRC-32 (ISO-HDLC: the checksum of
 * zip and png) of data[0..length-1]; 0 for a length of 0, when data is not
 * read. The check value of the nine ASCII digits "123456789" is 0xCBF43926.
 */
uint32_t tarnel_crc32(const uint8_t* data, uint16_t length);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TARNEL_H */
