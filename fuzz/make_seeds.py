#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz corpora.

Run from anywhere: python3 fuzz/make_seeds.py [QELVAR]. The seeds are
committed; this script only documents where they came from and rebuilds them.
Most of them start from the worked examples of docs/format.md, which the
tests check too. Given the path of a built qelvar it also adds packed files
that the tool itself wrote. A depack seed is three little-endian 16-bit
parameters (length, capacity, source length), one flag byte, then the packed
stream.
"""
import os
import subprocess
import sys
import tempfile
import random
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BLOCK_SIZE = 57344


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def depack_seed(length, stream, capacity=None, source_length=None, flags=0):
    capacity = length if capacity is None else capacity
    source_length = len(stream) if source_length is None else source_length
    return struct.pack("<HHHB", length, capacity, source_length, flags) + stream


# The worked examples of docs/format.md: the fenced block "```examples", one
# line "name | block | stream" each, the block as pieces "text" or
# "text*count" separated by spaces. The tests read the same table.
FORMAT_DOCUMENT = os.path.join(HERE, "..", "docs", "format.md")


def block_of(pieces):
    block = b""
    for piece in pieces.split():
        text, star, count = piece.rpartition("*")
        block += text.encode() * int(count) if star else piece.encode()
    return block


def read_examples():
    examples, inside = {}, False
    with open(FORMAT_DOCUMENT, encoding="utf-8") as document:
        for line in document:
            line = line.rstrip("\n")
            if not inside:
                inside = line == "```examples"
            elif line == "```":
                return examples
            elif line.strip() and not line.startswith("#"):
                name, block, stream = (field.strip() for field in line.split("|"))
                examples[name] = (block_of(block), stream)
    raise SystemExit(FORMAT_DOCUMENT + ": no complete examples table")


EXAMPLES = read_examples()


def depack_seeds():
    for name, (block, hex_stream) in EXAMPLES.items():
        stream = bytes.fromhex(hex_stream)
        n = len(block)
        if n == 0:
            continue  # a length of 0 always fails; "zero_length" below is that case
        write("depack", name, depack_seed(n, stream, flags=0))
        # A roomier destination guarded before its start, a length one short
        # and one long, a source cut by one byte.
        roomy = BLOCK_SIZE if n <= BLOCK_SIZE else 65535
        write("depack", name + "_roomy", depack_seed(n, stream, capacity=roomy, flags=3))
        write("depack", name + "_short", depack_seed(n - 1, stream))
        write("depack", name + "_long", depack_seed(n + 1, stream, capacity=n + 1))
        write("depack", name + "_cut", depack_seed(n, stream[:-1], flags=1))
    # Eleven x through a match of length 10 at offset 1.
    write("depack", "overlap_offset_1", depack_seed(11, bytes.fromhex("78 00 A8 00")))
    # The offset 65536 (high part 255 as the gamma code of 257, low part FF)
    # always fails: bits 1, 00, 0101010101010110 fill one tag word and three
    # bits of a second, which stands right before the low offset part.
    write("depack", "offset_65536", depack_seed(5, bytes.fromhex("78 AA 8A 00 C0 FF")))
    write("depack", "empty_source", depack_seed(5, b""))
    write("depack", "zero_length", depack_seed(0, b"abc"))
    write("depack", "largest_length", depack_seed(65535, b"x\xff\xff" * 40, capacity=65535))


def round_trip_seeds():
    rng = random.Random(20261222)
    for name, (block, _) in EXAMPLES.items():
        write("round_trip", name, block)
    write("round_trip", "random_4k", bytes(rng.getrandbits(8) for _ in range(4096)))
    # Repeats at far offsets (high offset parts up to 255) and long runs.
    far = bytes(rng.getrandbits(8) for _ in range(300))
    write("round_trip", "far_repeats", far + b"\0" * 57000 + far)
    text = b"the quick brown fox jumps over the lazy dog; " * 200
    write("round_trip", "text_9k", text)
    mixed = bytearray()
    while len(mixed) < 20000:
        mixed += bytes([rng.getrandbits(2)]) * rng.randint(1, 40)
        mixed += bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 8)))
    write("round_trip", "runs_and_noise", bytes(mixed))


def packed_block(block, stream, depacked_size=None):
    depacked_size = len(block) if depacked_size is None else depacked_size
    return (b"tnl\x1a" + struct.pack("<IIIII", 1, len(stream), zlib.crc32(stream),
                                      depacked_size, zlib.crc32(block)) + stream)


def literal_stream(block):
    """Every byte after the first as a literal token: a tag word of kind
    bits 0 in front of each run of sixteen literal bytes."""
    stream = bytearray(block[:1])
    for start in range(1, len(block), 16):
        stream += b"\0\0" + block[start:start + 16]
    return bytes(stream)


def container_seeds():
    rng = random.Random(1222)
    blocks = {name: packed_block(block, bytes.fromhex(hex_stream))
              for name, (block, hex_stream) in EXAMPLES.items()}
    write("container", "empty", b"")
    write("container", "abc", blocks["three_literals"])
    three = blocks["abc_four_times"] + blocks["second_tag_word_one_bit"] + blocks["ten_equal_bytes"]
    write("container", "three_blocks", three)
    write("container", "three_blocks_trailing_23", three + b"\xee" * 23)
    write("container", "cut_in_second_header", three[:len(blocks["abc_four_times"]) + 10])
    write("container", "cut_in_second_stream", three[:len(blocks["abc_four_times"]) + 30])
    noise = bytes(rng.getrandbits(8) for _ in range(3000))
    write("container", "incompressible", packed_block(noise, literal_stream(noise)) + blocks["two_bytes"])
    write("container", "full_block_run", blocks["full_block_of_one_byte"] + blocks["one_byte_has_no_tag_word"])
    bad_packed_crc = bytearray(three)
    bad_packed_crc[len(blocks["abc_four_times"]) + 30] ^= 0x10
    write("container", "bad_packed_crc", bytes(bad_packed_crc))
    # Sizes the reader refuses: a depacked size one short of the block (a
    # match spans it) and one long.
    block, hex_stream = EXAMPLES["abc_four_times"]
    write("container", "depacked_size_short",
          blocks["two_bytes"] + packed_block(block, bytes.fromhex(hex_stream), len(block) - 1))
    write("container", "depacked_size_long",
          blocks["two_bytes"] + packed_block(block, bytes.fromhex(hex_stream), len(block) + 1))
    not_magic = bytearray(blocks["three_literals"])
    not_magic[3] = 0x1B
    write("container", "magic_fourth_byte", blocks["two_bytes"] + bytes(not_magic))


def repeated_pattern(size, rng):
    pattern = bytes(rng.getrandbits(8) for _ in range(150))
    return (pattern * (size // len(pattern) + 1))[:size]


def writer_seeds(qelvar):
    """Packed files as `qelvar c` writes them: one block of prose-like text,
    and three blocks (two full ones) that pack small."""
    rng = random.Random(57344)
    words = [b"block", b"packed", b"header", b"the", b"of", b"restore", b"match", b"offset"]
    text = b" ".join(rng.choice(words) for _ in range(900))
    three = b"".join(repeated_pattern(size, rng) for size in (BLOCK_SIZE, BLOCK_SIZE, 3000))
    with tempfile.TemporaryDirectory() as folder:
        for name, data in (("writer_text", text), ("writer_three_blocks", three)):
            plain, packed = os.path.join(folder, name), os.path.join(folder, name + ".tnl")
            with open(plain, "wb") as f:
                f.write(data)
            subprocess.run([qelvar, "c", plain, packed], check=True, stdout=subprocess.DEVNULL)
            with open(packed, "rb") as f:
                write("container", name, f.read())


def packed_reader_seeds():
    """The container's seeds, each read three ways: in pieces and into
    spaces of up to 64 KiB, one byte or none at a time, and in small pieces
    into small spaces. A seed is the two exponents of the largest piece and
    the largest space, a 16-bit seed of their sizes, then the packed file."""
    folder = os.path.join(HERE, "corpus", "container")
    ways = (("", struct.pack("<BBH", 16, 16, 1)), ("_bytes", struct.pack("<BBH", 0, 0, 2)),
            ("_pieces", struct.pack("<BBH", 6, 9, 3)))
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            packed = f.read()
        for suffix, prefix in ways:
            write("packed_reader", name + suffix, prefix + packed)


if __name__ == "__main__":
    depack_seeds()
    round_trip_seeds()
    container_seeds()
    if len(sys.argv) > 1:
        writer_seeds(sys.argv[1])
    packed_reader_seeds()
