/*
 * Tarnel: a byte-oriented block codec of the LZ77 family.
 *
 * One call packs or restores one block held in memory. A block's length is
 * at most TARNEL_MAX_BLOCK_LENGTH bytes; every length and result of these
 * block calls is a 16-bit unsigned value. docs/format.md describes the
 * packed stream and the packed file byte by byte, and the words used here:
 * a block's length is its number of bytes, the block size
 * (TARNEL_BLOCK_SIZE) is the length into which a packed file cuts its input,
 * to pack is to compress and to restore is to decompress. The library allocates nothing, prints
 * nothing, performs no input or output and keeps no state between calls, so calls on separate
 * buffers may run concurrently. The packed-file calls at the end of this header build on the block
 * calls: they write and read whole files of blocks, with lengths of size_t, and the writer and the
 * reader keep what lies between two calls in memory the caller provides.
 */
#ifndef TARNEL_H
#define TARNEL_H

#include <stddef.h>
#include <stdint.h>

/* The library's version; the number is major * 10000 + minor * 100 + patch. */
#define TARNEL_VERSION_MAJOR 1
#define TARNEL_VERSION_MINOR 1
#define TARNEL_VERSION_PATCH 0
#define TARNEL_VERSION_NUMBER \
  (TARNEL_VERSION_MAJOR * 10000 + TARNEL_VERSION_MINOR * 100 + TARNEL_VERSION_PATCH)
#define TARNEL_VERSION_STRING "1.1.0"

#ifdef __cplusplus
extern "C" {
#endif

/* The largest block length whose worst-case packed size still fits in 16 bits:
 * TARNEL_MAX_PACKED_SIZE(TARNEL_MAX_BLOCK_LENGTH) is 65535. */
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
 * tarnel_pack() needs: TARNEL_WORKMEM_SIZE bytes, whatever the length.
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

/*
 * The version of the library that is running, which may differ from the
 * header a program was compiled with when the library is shared:
 * tarnel_version_number() returns what TARNEL_VERSION_NUMBER was when the
 * library was built, tarnel_version_string() what TARNEL_VERSION_STRING was
 * (a string that lives as long as the program).
 */
uint32_t tarnel_version_number(void);
const char* tarnel_version_string(void);

/*
 * tarnel_crc32_update() continues the CRC-32 `crc` of earlier bytes over
 * data[0..length-1] and returns the CRC-32 of all of them, for any length: a
 * running value starts at 0, and bytes split anywhere into any number of calls
 * give the value of one call over all of them, the same value as zlib's
 * crc32(crc, data, length). data is not read when length is 0, and
 * tarnel_crc32_update(0, data, n) equals tarnel_crc32(data, n).
 */
uint32_t tarnel_crc32_update(uint32_t crc, const uint8_t* data, size_t length);

/*
 * Packed files
 *
 * A packed file is blocks back to back, and nothing else: each block is a
 * header of TARNEL_BLOCK_HEADER_SIZE bytes followed by the packed stream of
 * at most TARNEL_BLOCK_SIZE uncompressed bytes, itself at most
 * TARNEL_MAX_PACKED_BLOCK_SIZE bytes long, and an input is cut into blocks
 * of TARNEL_BLOCK_SIZE bytes, the last holding the 1 to TARNEL_BLOCK_SIZE
 * bytes left. The calls below write exactly the files that docs/format.md
 * describes, and check and refuse by its rules, in its order:
 *
 *   - one-shot calls for a program that holds whole blocks:
 *     tarnel_pack_block(), tarnel_check_block_header(), tarnel_restore_block();
 *   - a writer and a reader that take their input in pieces of any size and
 *     produce output into space of any size, down to one byte, keeping
 *     what is between pieces in a state of fixed size in memory the caller
 *     provides;
 *   - tarnel_status, the outcome of a call, with a name for each.
 *
 * Like the rest of the library, none of them allocates, prints, performs
 * input or output or keeps anything outside the memory it is given.
 */

/* Uncompressed bytes per block; every block a writer makes but the last holds exactly this many. */
#define TARNEL_BLOCK_SIZE 57344
#define TARNEL_BLOCK_HEADER_SIZE 24
/* The longest packed stream of one block of a packed file:
 * TARNEL_MAX_PACKED_SIZE(TARNEL_BLOCK_SIZE). */
#define TARNEL_MAX_PACKED_BLOCK_SIZE 64576
/* The most bytes that one block, header and packed stream, takes in a packed file. */
#define TARNEL_MAX_BLOCK_BYTES (TARNEL_BLOCK_HEADER_SIZE + TARNEL_MAX_PACKED_BLOCK_SIZE)

typedef enum tarnel_status {
  TARNEL_OK = 0,
  /* A finish call ran out of output space: call it again with more. */
  TARNEL_MORE_OUTPUT = 1,
  /* The magic is not "tnl" and 0x1A, the version is not 1, or the packed
   * size is above TARNEL_MAX_PACKED_BLOCK_SIZE. */
  TARNEL_INVALID_HEADER = 2,
  /* The input ended inside a block's packed bytes. */
  TARNEL_TRUNCATED_BLOCK = 3,
  /* The packed bytes do not have the header's packed CRC. */
  TARNEL_PACKED_CRC_MISMATCH = 4,
  /* The packed bytes do not restore to exactly the header's depacked size,
   * or that size is 0 or above TARNEL_BLOCK_SIZE. */
  TARNEL_DEPACK_FAILED = 5,
  /* The restored bytes do not have the header's depacked CRC. */
  TARNEL_DEPACKED_CRC_MISMATCH = 6,
  /* tarnel_restore_block() was given less space than the block restores to. */
  TARNEL_OUTPUT_TOO_SMALL = 7,
  /* A call that its arguments or its state do not allow, as far as it can
   * tell: a state that init did not make, a buffer whose position lies past
   * its size or whose data is NULL with bytes to take or give, input after
   * finish. Nothing has changed. */
  TARNEL_INVALID_CALL = 8
} tarnel_status;

/*
 * tarnel_status_name() returns a short constant English text for each
 * status ("ok", "invalid block header", ...), and "unknown status" for any
 * other value. The text lives as long as the program. It takes an int, to
 * which a tarnel_status converts by itself, so that any value is safe to
 * pass.
 */
const char* tarnel_status_name(int status);

/* The decoded form of a block header: six 32-bit fields stored in this order,
 * each least significant byte first. */
typedef struct tarnel_block_header {
  uint32_t magic;   /* "tnl" and 0x1A read as a little-endian word: 0x1A6C6E74 */
  uint32_t version; /* 1 */
  uint32_t packed_size;
  uint32_t packed_crc;
  uint32_t depacked_size;
  uint32_t depacked_crc;
} tarnel_block_header;

/*
 * tarnel_pack_block() packs block[0..length-1] into destination as one block
 * of a packed file, its header followed by its packed stream, and returns the
 * number of bytes written there: TARNEL_BLOCK_HEADER_SIZE plus the packed
 * length. It returns 0, having written nothing, when length is 0 or above
 * TARNEL_BLOCK_SIZE or when capacity is below
 * TARNEL_BLOCK_HEADER_SIZE + tarnel_max_packed_size(length);
 * TARNEL_MAX_BLOCK_BYTES always suffices.
 *
 * REQUIRES: block holds length bytes; destination holds capacity bytes;
 *           workmem holds TARNEL_WORKMEM_SIZE bytes, of any content and any
 *           alignment; none of the three overlap.
 */
size_t tarnel_pack_block(const uint8_t* block, size_t length, uint8_t* destination, size_t capacity,
                         void* workmem);

/*
 * tarnel_check_block_header() decodes header[0..TARNEL_BLOCK_HEADER_SIZE-1]
 * into *decoded and checks what a header alone can show: the magic, the
 * version and that the packed size is at most TARNEL_MAX_PACKED_BLOCK_SIZE.
 * Returns TARNEL_OK or TARNEL_INVALID_HEADER; *decoded is filled either way.
 * The sizes and CRCs are checked when the block is restored.
 *
 * REQUIRES: header holds TARNEL_BLOCK_HEADER_SIZE bytes; decoded is not NULL.
 */
tarnel_status tarnel_check_block_header(const uint8_t* header, tarnel_block_header* decoded);

/*
 * tarnel_restore_block() restores the block that *header describes from its
 * packed stream packed[0..header->packed_size-1] into
 * destination[0..header->depacked_size-1]. It runs every check of a block in
 * the order of docs/format.md, and returns the first that fails, or
 * TARNEL_OK:
 *
 *   1. TARNEL_INVALID_HEADER         the check of tarnel_check_block_header();
 *   2. TARNEL_TRUNCATED_BLOCK        packed_size is below header->packed_size;
 *   3. TARNEL_PACKED_CRC_MISMATCH    the CRC-32 of the packed bytes;
 *   4. TARNEL_DEPACK_FAILED          depacked_size is 0 or above
 *                                    TARNEL_BLOCK_SIZE;
 *   5. TARNEL_OUTPUT_TOO_SMALL       capacity is below depacked_size (never
 *                                    where the destination holds
 *                                    TARNEL_BLOCK_SIZE bytes);
 *   6. TARNEL_DEPACK_FAILED          the stream does not restore to exactly
 *                                    depacked_size bytes;
 *   7. TARNEL_DEPACKED_CRC_MISMATCH  the CRC-32 of the restored bytes.
 *
 * Bytes after the first header->packed_size are not read. Safe for
 * untrusted input: whatever *header and the packed bytes hold, the call reads
 * only packed[0..packed_size-1], writes only destination[0..capacity-1], and
 * returns. On a failure the destination may hold bytes of the failing block,
 * which are no usable part of it.
 *
 * REQUIRES: packed holds packed_size bytes; destination holds capacity bytes
 *           and overlaps neither packed nor *header.
 */
tarnel_status tarnel_restore_block(const tarnel_block_header* header, const uint8_t* packed,
                                   size_t packed_size, uint8_t* destination, size_t capacity);

/*
 * Buffers for the writer and the reader. A call takes input from
 * data[position..size-1] and moves position past what it took; it produces
 * output into data[position..size-1] and moves position past what it
 * produced. Either may be empty (position == size, data then may be NULL).
 */
typedef struct tarnel_in_buffer {
  const void* data;
  size_t size;
  size_t position;
} tarnel_in_buffer;

typedef struct tarnel_out_buffer {
  void* data;
  size_t size;
  size_t position;
} tarnel_out_buffer;

/*
 * The writer and the reader keep their state in memory the caller provides:
 * at least tarnel_writer_size() or tarnel_reader_size() bytes, aligned to
 * TARNEL_STATE_ALIGNMENT (an array of uint64_t, or what malloc returns). The
 * sizes are also the constants TARNEL_WRITER_SIZE and TARNEL_READER_SIZE,
 * for static storage; no library of major version 1 needs more. A state
 * holds no pointers into itself or into the caller's buffers, and may be
 * used from one thread at a time; separate states are independent.
 */
typedef struct tarnel_writer tarnel_writer;
typedef struct tarnel_reader tarnel_reader;

#define TARNEL_STATE_ALIGNMENT 8
/* A block of input, the largest block of output (its header included), the
 * work memory of tarnel_pack() and 64 bytes of bookkeeping. */
#define TARNEL_WRITER_SIZE (TARNEL_BLOCK_SIZE + TARNEL_MAX_BLOCK_BYTES + TARNEL_WORKMEM_SIZE + 64)
/* The largest block of input (its header included), a restored block and 64
 * bytes of bookkeeping. */
#define TARNEL_READER_SIZE (TARNEL_MAX_BLOCK_BYTES + TARNEL_BLOCK_SIZE + 64)

size_t tarnel_writer_size(void);
size_t tarnel_reader_size(void);

/*
 * tarnel_writer_init() makes a writer of a new packed file in
 * memory[0..size-1] and returns it, or returns NULL when memory is NULL, size
 * is below tarnel_writer_size() or memory is not aligned to
 * TARNEL_STATE_ALIGNMENT. It writes a few bytes only: it takes the same time
 * whatever the size. Called on a writer's memory again, it starts over.
 */
tarnel_writer* tarnel_writer_init(void* memory, size_t size);

/*
 * tarnel_writer_update() takes input from *in and writes packed bytes to
 * *out, until all of the input is taken or the output space is full. A
 * block leaves as soon as its TARNEL_BLOCK_SIZE bytes are in and there is
 * space for it; a shorter one waits for more input or for finish, which
 * makes it the last block. Returns TARNEL_OK, or
 * TARNEL_INVALID_CALL. When the input holds a whole block and the output
 * has TARNEL_MAX_BLOCK_BYTES of space, the block is packed straight from
 * one into the other; otherwise it passes through the state.
 *
 * tarnel_writer_finish() packs what input is held back, and writes
 * everything not yet written to *out. It returns TARNEL_OK once the file is
 * complete, TARNEL_MORE_OUTPUT while the output space runs out first (call
 * it again with more), or TARNEL_INVALID_CALL. After TARNEL_OK, update with
 * input returns TARNEL_INVALID_CALL and finish returns TARNEL_OK again;
 * tarnel_writer_init() starts another file.
 *
 * The bytes written, however the input is cut and whatever the sizes of the
 * output spaces, are exactly the packed file of the input that
 * docs/format.md describes: an empty input gives an empty file.
 *
 * REQUIRES: writer is what tarnel_writer_init() returned and still lives in
 *           its memory (a state init never made, such as zeroed memory, is
 *           refused with TARNEL_INVALID_CALL as far as it can be told; any
 *           other content is undefined behaviour); the buffers' data hold
 *           their size bytes and do not overlap the state or each other.
 */
tarnel_status tarnel_writer_update(tarnel_writer* writer, tarnel_in_buffer* in,
                                   tarnel_out_buffer* out);
tarnel_status tarnel_writer_finish(tarnel_writer* writer, tarnel_out_buffer* out);

/*
 * tarnel_reader_init() makes a reader of a packed file in memory[0..size-1]
 * and returns it, or NULL as tarnel_writer_init() does for
 * tarnel_reader_size().
 */
tarnel_reader* tarnel_reader_init(void* memory, size_t size);

/*
 * tarnel_reader_update() takes packed bytes from *in and writes the restored
 * bytes to *out, until all of the input is taken or the output space is
 * full. Every block is checked as tarnel_restore_block() checks it, as soon
 * as its bytes are in; a block's restored bytes are
 * delivered (out->position moved past them) only after all of its checks
 * have passed. Bytes of out->data past out->position may have been written
 * to and hold nothing usable. When the input holds a whole block and the
 * output has space for what it restores to, the block is restored straight
 * from one into the other; otherwise it passes through the state.
 *
 * It returns TARNEL_OK, or the first failure of a check, once every byte of
 * the blocks before the failing one has been delivered; in->position then
 * lies after the bytes of the failing block that were checked (its header
 * for TARNEL_INVALID_HEADER, its packed bytes too for the others). From then
 * on every update and finish call returns the same failure and changes
 * nothing. TARNEL_INVALID_CALL as for the writer.
 *
 * tarnel_reader_finish(), called when the input has ended, delivers what is
 * left to *out and returns TARNEL_OK once all of it is delivered,
 * TARNEL_MORE_OUTPUT while the output space runs out first (call it again
 * with more), TARNEL_TRUNCATED_BLOCK when the input ended after a block's
 * header and inside its packed bytes, or the failure from before. With
 * TARNEL_OK and trailing_bytes not NULL, *trailing_bytes is the number of
 * bytes after the last block, fewer than TARNEL_BLOCK_HEADER_SIZE, that were
 * too few for a header and were ignored, as the format has them ignored;
 * with any other result it is 0. After TARNEL_OK, update with input returns TARNEL_INVALID_CALL and
 * finish returns TARNEL_OK with the same count.
 *
 * Safe for untrusted input: for any bytes, cut in any way, and any sequence
 * of calls, the reader reads only in->data[in->position..in->size-1], writes
 * only out->data[out->position..out->size-1] and its state, and returns.
 *
 * REQUIRES: as for the writer, with reader made by tarnel_reader_init().
 */
tarnel_status tarnel_reader_update(tarnel_reader* reader, tarnel_in_buffer* in,
                                   tarnel_out_buffer* out);
tarnel_status tarnel_reader_finish(tarnel_reader* reader, tarnel_out_buffer* out,
                                   size_t* trailing_bytes);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TARNEL_H */
