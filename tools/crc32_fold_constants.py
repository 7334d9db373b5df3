#!/usr/bin/env python3
"""Derives the constants of the carry-less-multiply CRC-32 paths and checks them.

The folding paths (codec/tarnel_crc32_clmul.h, and the 512-bit one in
codec/tarnel_crc32_clmul512.cpp) keep the data as 128-bit polynomials over
GF(2) and multiply them by powers of x modulo the CRC polynomial P. This script computes those powers from P alone, then runs the
very sequence of register operations that the C++ code performs (a carry-less
multiply of two 64-bit lanes, byte shifts, byte shuffles, blends) on random
data of many lengths and compares every result with zlib's CRC-32. Only if all
agree does it print the constants, as the header that the C++ code includes.

    tools/crc32_fold_constants.py            print the header
    tools/crc32_fold_constants.py --check F  fail unless F equals what it prints

Conventions. CRC-32 reads each byte least significant bit first, so a 16-byte
chunk loaded little-endian into a 128-bit register V stands for the polynomial
with bit t of V as the coefficient of x^(127-t): bit 0 of byte 0, the first
bit of the message, has the highest degree. A 64-bit lane u stands likewise
for sum u_t x^(63-t), and the carry-less product c of two lanes a and b, read
as a 128-bit register, is x * a(x) * b(x) (the product of two 64-bit lanes
has only 127 bits, so it lands one place short of the top).
"""
import random
import sys
import zlib

POLY = 0x104C11DB7  # x^32 + x^26 + ... + 1, most significant bit the x^32 term
MASK64 = (1 << 64) - 1
MASK128 = (1 << 128) - 1


def reflect(value, width):
    return int(format(value, f"0{width}b")[::-1], 2)


def xpow_mod(exponent):
    """x^exponent mod P, as an integer with bit i the coefficient of x^i."""
    result = 1
    for _ in range(exponent):
        result <<= 1
        if result & (1 << 32):
            result ^= POLY
    return result


def fold_constant(exponent):
    """The lane u such that clmul(a, u) stands for a(x) * x^exponent mod P.

    Placed in the low 32 bits, u stands for x^32 * q(x), so the product is
    x^33 * a(x) * q(x): q must be x^(exponent - 33) mod P.
    """
    return reflect(xpow_mod(exponent - 33), 32)


def barrett_mu():
    """floor(x^64 / P), 33 bits, reflected: bit s is the coefficient of x^(32-s)."""
    quotient, remainder = 0, 1 << 64
    for shift in range(32, -1, -1):
        if remainder & (1 << (shift + 32)):
            quotient |= 1 << shift
            remainder ^= POLY << shift
    return reflect(quotient, 33)


CONSTANTS = {
    # Four 128-bit lanes that advance 64 bytes at a time.
    "FOLD_512_HIGH": fold_constant(512 + 64),
    "FOLD_512_LOW": fold_constant(512),
    # One lane folded into the next 16 bytes; also the first step of the end.
    "FOLD_128_HIGH": fold_constant(128 + 64),
    "FOLD_128_LOW": fold_constant(128),
    # Four 256-bit lanes that advance 128 bytes at a time; also how eight
    # 128-bit lanes fold into four adjacent ones at the end of the 512-bit path.
    "FOLD_1024_HIGH": fold_constant(1024 + 64),
    "FOLD_1024_LOW": fold_constant(1024),
    # Four 512-bit lanes that advance 256 bytes at a time.
    "FOLD_2048_HIGH": fold_constant(2048 + 64),
    "FOLD_2048_LOW": fold_constant(2048),
    # The end: 96 bits to 64, then Barrett's reduction to 32.
    "REDUCE_96": fold_constant(96),
    "BARRETT_MU": barrett_mu(),
    "POLYNOMIAL_33": reflect(POLY, 33),
}

# ---------------------------------------------------------------------------
# The register operations, as the C++ code uses them.


def clmul(a, b):
    a &= MASK64
    b &= MASK64
    product = 0
    while b:
        if b & 1:
            product ^= a
        a <<= 1
        b >>= 1
    return product


def lo(v):
    return v & MASK64


def hi(v):
    return v >> 64


def load(data, at):
    return int.from_bytes(data[at:at + 16], "little")


def shuffle(v, mask):
    """pshufb: byte k becomes byte mask[k] & 15 of v, or 0 where mask[k] has bit 7."""
    source = v.to_bytes(16, "little")
    return int.from_bytes(bytes(0 if m & 0x80 else source[m & 15] for m in mask), "little")


def blend(a, b, mask):
    """pblendvb: byte k from b where mask[k] has bit 7, else from a."""
    x, y = a.to_bytes(16, "little"), b.to_bytes(16, "little")
    return int.from_bytes(bytes(y[k] if mask[k] & 0x80 else x[k] for k in range(16)), "little")


# pshufb patterns for a tail of r bytes are the 16 bytes from SHIFT_TABLE[r] on.
SHIFT_TABLE = bytes(i if i < 16 else 0x70 + i for i in range(32))


def fold(v, high, low):
    """v * x^d for the pair of constants (x^(d+64), x^d)."""
    return clmul(lo(v), high) ^ clmul(hi(v), low)


def fold_tail(v, data, end, r):
    """Appends the last r (1..15) bytes of data[..end] to the folded register v."""
    mask = SHIFT_TABLE[r:r + 16]
    flipped = bytes(m ^ 0x80 for m in mask)
    spill = shuffle(v, flipped)  # the first r bytes of v, at the top of a chunk
    rest = blend(shuffle(v, mask), load(data, end - 16), mask)
    return fold(spill, CONSTANTS["FOLD_128_HIGH"], CONSTANTS["FOLD_128_LOW"]) ^ rest


def reduce_to_crc(v):
    """The CRC register of the message that v stands for, from a register of 0."""
    c = CONSTANTS
    y = clmul(lo(v), c["FOLD_128_LOW"]) ^ (v >> 64)  # 96 bits
    x = clmul(y & 0xFFFFFFFF, c["REDUCE_96"]) ^ (y >> 32)  # 64 bits
    q = clmul(x & 0xFFFFFFFF, c["BARRETT_MU"]) & 0xFFFFFFFF
    return ((x ^ clmul(q, c["POLYNOMIAL_33"])) >> 32) & 0xFFFFFFFF


def advance(lanes, data, at, n, high, low):
    """Folds the next len(lanes) chunks into the lanes while whole ones remain."""
    stride = 16 * len(lanes)
    while n - at >= stride:
        lanes = [fold(lane, high, low) ^ load(data, at + 16 * j) for j, lane in enumerate(lanes)]
        at += stride
    return lanes, at


def crc_folded(data, registers):
    """The folding path whose wide registers hold `registers` 128-bit lanes
    each (1 for the 128-bit path, 2 for the 256-bit one, 4 for the 512-bit
    one), operation for operation as the C++ code runs it; len(data) >= 16.

    From 256 bytes on, the 256-bit path starts with eight 128-bit lanes, as
    four registers of two lanes, that advance 128 bytes, and the 512-bit path
    with sixteen, as four registers of four lanes, that advance 256 bytes. At
    the end of the widest loop, lane j folds onto lane j + 8 (512 bits) and
    then onto lane j + 4, which leaves four adjacent lanes. From there on, as
    in the 128-bit path from 64 bytes on, four lanes advance 64 bytes; below 64
    bytes one lane takes the whole range."""
    c = CONSTANTS
    n = len(data)
    first = bytearray(data[:16])
    for i in range(4):
        first[i] ^= 0xFF  # the initial register of all ones enters with the data
    data = bytes(first) + data[16:]
    c_2048 = (c["FOLD_2048_HIGH"], c["FOLD_2048_LOW"])
    c_1024 = (c["FOLD_1024_HIGH"], c["FOLD_1024_LOW"])
    c_512 = (c["FOLD_512_HIGH"], c["FOLD_512_LOW"])
    c_128 = (c["FOLD_128_HIGH"], c["FOLD_128_LOW"])
    if n < 64:
        v, at = load(data, 0), 16
    else:
        if registers == 4 and n >= 256:
            lanes, at = advance([load(data, 16 * j) for j in range(16)], data, 256, n, *c_2048)
            lanes = [fold(lanes[j], *c_1024) ^ lanes[j + 8] for j in range(8)]
            lanes = [fold(lanes[j], *c_512) ^ lanes[j + 4] for j in range(4)]
        elif registers == 2 and n >= 256:
            lanes, at = advance([load(data, 16 * j) for j in range(8)], data, 128, n, *c_1024)
            lanes = [fold(lanes[j], *c_512) ^ lanes[j + 4] for j in range(4)]
        else:
            lanes, at = [load(data, 16 * j) for j in range(4)], 64
        lanes, at = advance(lanes, data, at, n, *c_512)
        v = lanes[0]
        for lane in lanes[1:]:
            v = fold(v, *c_128) ^ lane
    while n - at >= 16:
        v = fold(v, *c_128) ^ load(data, at)
        at += 16
    if n > at:
        v = fold_tail(v, data, n, n - at)
    return reduce_to_crc(v) ^ 0xFFFFFFFF


def check_scheme():
    rng = random.Random(20261222)
    lengths = list(range(16, 1100)) + [4096 + 13, 57344, 65535]
    for length in lengths:
        data = bytes(rng.getrandbits(8) for _ in range(length))
        expected = zlib.crc32(data)
        for registers in (1, 2, 4):
            got = crc_folded(data, registers)
            if got != expected:
                sys.exit(f"folding scheme wrong: length {length}, {128 * registers}-bit "
                         f"registers: {got:08x} != {expected:08x}")
    # Barrett's constant and the polynomial have the well-known reflected forms.
    assert CONSTANTS["POLYNOMIAL_33"] == (0xEDB88320 << 1) | 1


def header_text():
    lines = [
        "// Generated by tools/crc32_fold_constants.py, which derives these",
        "// constants from the polynomial and checks the folding scheme that uses",
        "// them against zlib's CRC-32. Do not edit; run the script instead.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "namespace tarnel::crc32_constants {",
        "",
    ]
    for name, value in CONSTANTS.items():
        lines.append(f"inline constexpr uint64_t {name} = 0x{value:09X};")
    lines += ["", "}  // namespace tarnel::crc32_constants", ""]
    return "\n".join(lines)


def main():
    check_scheme()
    text = header_text()
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2], encoding="utf-8") as f:
            if f.read() != text:
                sys.exit(f"{sys.argv[2]} differs from the constants derived here")
        print(f"{sys.argv[2]}: constants match, folding scheme checked")
    elif len(sys.argv) == 1:
        sys.stdout.write(text)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
