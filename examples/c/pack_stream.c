/* Packs standard input into a packed file on standard output, or restores
 * one, through the Tarnel packed-file writer and reader:
 *
 *   pack_stream c <file >file.tnl      the file `qelvar c file file.tnl` writes
 *   pack_stream d <file.tnl >file      restores it as `qelvar d` does
 *
 *   cc -o pack_stream pack_stream.c $(pkg-config --cflags --libs tarnel)
 *
 * The pieces read and the output space are of any size; 64 KiB each here.
 * A damaged packed file ends the run with its status name, after every block
 * before the damage was written; unlike qelvar, the bytes that a packed file
 * has after its last block are mentioned.
 */
#include <stdint.h>
#include <stdio.h>
#include <tarnel.h>

#define STATE_SIZE \
  (TARNEL_WRITER_SIZE > TARNEL_READER_SIZE ? TARNEL_WRITER_SIZE : TARNEL_READER_SIZE)

/* uint64_t gives the state its alignment. */
static uint64_t state[STATE_SIZE / sizeof(uint64_t)];
static unsigned char input[65536], output[65536];

/* Writes what the last call produced and empties the output space. */
static int flush(tarnel_out_buffer* out) {
  int written = fwrite(out->data, 1, out->position, stdout) == out->position;
  out->position = 0;
  return written;
}

static int failed(const char* what) {
  fprintf(stderr, "pack_stream: %s\n", what);
  return 1;
}

/* A C enumeration whose values are all positive may be unsigned, and the
   name takes any int a caller holds. */
static int failed_with(tarnel_status status) { return failed(tarnel_status_name((int)status)); }

static int pack(void) {
  tarnel_writer* writer = tarnel_writer_init(state, sizeof state);
  tarnel_out_buffer out = {output, sizeof output, 0};
  tarnel_status status;
  size_t count;
  while ((count = fread(input, 1, sizeof input, stdin)) > 0) {
    tarnel_in_buffer in = {input, count, 0};
    do {
      status = tarnel_writer_update(writer, &in, &out);
      if (!flush(&out)) return failed("cannot write the output");
    } while (status == TARNEL_OK && in.position < in.size);
    if (status != TARNEL_OK) return failed_with(status);
  }
  if (ferror(stdin)) return failed("cannot read the input");
  do {
    status = tarnel_writer_finish(writer, &out);
    if (!flush(&out)) return failed("cannot write the output");
  } while (status == TARNEL_MORE_OUTPUT);
  return status == TARNEL_OK ? 0 : failed_with(status);
}

static int restore(void) {
  tarnel_reader* reader = tarnel_reader_init(state, sizeof state);
  tarnel_out_buffer out = {output, sizeof output, 0};
  tarnel_status status;
  size_t count, trailing_bytes;
  while ((count = fread(input, 1, sizeof input, stdin)) > 0) {
    tarnel_in_buffer in = {input, count, 0};
    do {
      status = tarnel_reader_update(reader, &in, &out);
      if (!flush(&out)) return failed("cannot write the output");
    } while (status == TARNEL_OK && in.position < in.size);
    if (status != TARNEL_OK) return failed_with(status);
  }
  if (ferror(stdin)) return failed("cannot read the input");
  do {
    status = tarnel_reader_finish(reader, &out, &trailing_bytes);
    if (!flush(&out)) return failed("cannot write the output");
  } while (status == TARNEL_MORE_OUTPUT);
  if (status != TARNEL_OK) return failed_with(status);
  if (trailing_bytes > 0) {
    fprintf(stderr, "pack_stream: %u bytes after the last block ignored\n",
            (unsigned)trailing_bytes);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && argv[1][0] == 'c' && argv[1][1] == '\0') return pack();
  if (argc == 2 && argv[1][0] == 'd' && argv[1][1] == '\0') return restore();
  fprintf(stderr, "usage: pack_stream c|d <input >output\n");
  return 2;
}
