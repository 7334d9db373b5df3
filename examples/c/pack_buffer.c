/* Packs a buffer with the Tarnel library, restores it and checks the result.
 *
 *   cc -o pack_buffer pack_buffer.c $(pkg-config --cflags --libs tarnel)
 */
#include <stdio.h>
#include <string.h>
#include <tarnel.h>

enum { LENGTH = 4096 };

/* The sizes come from the header's macros, so the buffers can be static. */
static uint8_t original[LENGTH];
static uint8_t packed[TARNEL_MAX_PACKED_SIZE(LENGTH)];
static uint8_t restored[LENGTH];
static uint8_t workmem[TARNEL_WORKMEM_SIZE];

int main(void) {
  /* With a shared library, the one loaded may not be the one the header
   * describes; the number changes with every release. */
  if (tarnel_version_number() != TARNEL_VERSION_NUMBER) {
    fprintf(stderr, "pack_buffer: compiled for tarnel %s, but the library is %s\n",
            TARNEL_VERSION_STRING, tarnel_version_string());
    return 1;
  }

  const char* words[] = {"block ", "codec ", "tarnel ", "bytes ", "match ", "literal\n"};
  size_t filled = 0;
  for (unsigned i = 0; filled < LENGTH; i = i * 5 + 3) {
    const char* word = words[i % 6];
    size_t n = strlen(word);
    if (n > LENGTH - filled) n = LENGTH - filled;
    memcpy(original + filled, word, n);
    filled += n;
  }

  uint16_t packed_length = tarnel_pack(original, packed, LENGTH, workmem);
  uint16_t restored_length =
      tarnel_depack(packed, restored, LENGTH, packed_length, (uint16_t)sizeof restored);
  if (restored_length != LENGTH || memcmp(original, restored, LENGTH) != 0) {
    fprintf(stderr, "pack_buffer: the block did not restore\n");
    return 1;
  }
  /* A damaged stream is refused: the result is then anything but LENGTH. */
  packed[packed_length / 2] ^= 0x55;
  if (tarnel_depack(packed, restored, LENGTH, packed_length, (uint16_t)sizeof restored) == LENGTH &&
      tarnel_crc32(restored, LENGTH) == tarnel_crc32(original, LENGTH)) {
    fprintf(stderr, "pack_buffer: a damaged block went unnoticed\n");
    return 1;
  }
  printf("tarnel %s: %d bytes packed to %u and restored\n", tarnel_version_string(), LENGTH,
         (unsigned)packed_length);
  return 0;
}
