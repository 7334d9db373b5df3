"""Whole files, blocks and pieces against what qelvar writes and restores."""
import array
import io
import os
import zlib

import pytest

import tarnel
from conftest import (BLOCK_SIZE, CORPUS_NAMES, EDGE_SIZES, corpus_file, mixed_bytes, need,
                      run_qelvar)


def qelvar_pack(tmp_path, data):
    source, packed = tmp_path / "in", tmp_path / "in.tnl"
    source.write_bytes(data)
    run_qelvar("c", source, packed)
    return packed.read_bytes()


def qelvar_restore(tmp_path, packed_bytes):
    packed, restored = tmp_path / "p.tnl", tmp_path / "restored"
    packed.write_bytes(packed_bytes)
    run_qelvar("d", packed, restored)
    return restored.read_bytes()


def in_pieces(data, sizes):
    """data cut into pieces whose sizes cycle through sizes."""
    pieces, at, turn = [], 0, 0
    while at < len(data):
        size = sizes[turn % len(sizes)]
        pieces.append(data[at : at + size])
        at, turn = at + size, turn + 1
    return pieces


def check_every_way(tmp_path, data):
    """Every way the package packs data writes qelvar's file, and every way it
    restores gives data back; qelvar restores what the package writes."""
    expected = qelvar_pack(tmp_path, data)
    assert tarnel.compress(data) == expected
    compressor = tarnel.Compressor()
    pieces = in_pieces(data, [1, 4095, BLOCK_SIZE, 100003])
    assert b"".join([compressor.compress(p) for p in pieces] + [compressor.flush()]) == expected
    target = tmp_path / "written.tnl"
    with tarnel.open(target, "wb") as packed:
        for piece in in_pieces(data, [7, 65536, 333]):
            packed.write(piece)
            packed.flush()  # writes whole blocks only: the file stays qelvar's
    assert target.read_bytes() == expected
    assert qelvar_restore(tmp_path, target.read_bytes()) == data

    assert tarnel.decompress(expected) == data
    decompressor = tarnel.Decompressor()
    restored = [decompressor.decompress(p) for p in in_pieces(expected, [1, 23, 24, 65536, 9999])]
    assert b"".join(restored + [decompressor.flush()]) == data
    assert decompressor.eof and decompressor.unused_data == b""
    with tarnel.open(io.BytesIO(expected)) as packed:
        assert packed.read() == data


@pytest.mark.parametrize("size", EDGE_SIZES + [3 * BLOCK_SIZE, 3 * BLOCK_SIZE + 17])
def test_block_edge_sizes_as_qelvar(tmp_path, size):
    check_every_way(tmp_path, mixed_bytes(size, size))


@pytest.mark.parametrize("name", CORPUS_NAMES)
def test_corpus_as_qelvar(tmp_path, name):
    with open(corpus_file(name), "rb") as original:
        check_every_way(tmp_path, original.read())


def test_any_bytes_like_object():
    data = mixed_bytes(7, 2 * BLOCK_SIZE + 5)
    expected = tarnel.compress(data)
    numpy = need("numpy")
    inputs = [bytearray(data), memoryview(data), array.array("B", data),
              numpy.frombuffer(data, dtype=numpy.uint8),
              numpy.frombuffer(data[: len(data) // 4 * 4], dtype=numpy.uint32)]
    for value in inputs:
        packed = tarnel.compress(value)
        assert packed == tarnel.compress(bytes(memoryview(value).cast("B")))
        assert tarnel.decompress(memoryview(packed)) == bytes(memoryview(value).cast("B"))
    assert tarnel.compress(inputs[0]) == expected
    # The calls read the caller's memory where it lies, which must then be
    # one contiguous run of bytes.
    with pytest.raises((BufferError, ValueError), match="contiguous"):
        tarnel.compress(numpy.frombuffer(data, dtype=numpy.uint8)[::2])


@pytest.mark.parametrize("call", [tarnel.compress, tarnel.decompress, tarnel.crc32,
                                  tarnel.pack_block, tarnel.restore_block,
                                  tarnel.Compressor().compress, tarnel.Decompressor().decompress])
def test_str_where_bytes_belong(call):
    with pytest.raises(TypeError, match="bytes-like"):
        call("text")


def test_crc32_is_zlibs_for_any_start_and_split():
    data = mixed_bytes(3, 200000)
    assert tarnel.crc32(b"123456789") == 0xCBF43926
    assert tarnel.crc32(b"") == 0
    for start in [0, 1, 0xFFFFFFFF, 0x12345678, -1, 2**40 + 5]:
        assert tarnel.crc32(data, start) == zlib.crc32(data, start & 0xFFFFFFFF)
    running = 0
    for piece in in_pieces(data, [1, 100, 65536, 70001]):
        running = tarnel.crc32(piece, running)
    assert running == zlib.crc32(data)


def test_one_block_each_way():
    data = mixed_bytes(11, 5000)
    block = tarnel.pack_block(data)
    assert block == tarnel.compress(data)
    assert tarnel.restore_block(block + b"bytes after the block are not read") == data
    assert tarnel.pack_block(b"abc").hex() == (
        "746e6c1a01000000050000002790" "00e103000000c241243561000062" "63")
    for size in [0, BLOCK_SIZE + 1]:
        with pytest.raises(ValueError, match="a block holds 1 to 57344 bytes"):
            tarnel.pack_block(bytes(size))


def test_streaming_objects_refuse_calls_after_their_end():
    compressor = tarnel.Compressor()
    compressor.compress(b"abc")
    compressor.flush()
    for call in [lambda: compressor.compress(b"x"), compressor.flush]:
        with pytest.raises(ValueError):
            call()
    decompressor = tarnel.Decompressor()
    decompressor.decompress(tarnel.compress(b"abc"))
    decompressor.flush()
    with pytest.raises(EOFError):
        decompressor.decompress(b"")


def test_streaming_objects_made_without_init():
    for kind, call in [(tarnel.Compressor, lambda o: o.compress(b"x")),
                       (tarnel.Compressor, lambda o: o.flush()),
                       (tarnel.Decompressor, lambda o: o.decompress(b"x")),
                       (tarnel.Decompressor, lambda o: o.flush())]:
        with pytest.raises(ValueError, match="never initialised"):
            call(kind.__new__(kind))


def test_decompressor_max_length_and_needs_input():
    data = mixed_bytes(5, 3 * BLOCK_SIZE)
    packed = tarnel.compress(data)
    decompressor = tarnel.Decompressor()
    out = [decompressor.decompress(packed, max_length=1000)]
    assert len(out[0]) == 1000 and not decompressor.needs_input
    while not decompressor.needs_input:
        out.append(decompressor.decompress(b"", max_length=30000))
        assert len(out[-1]) <= 30000
    out.append(decompressor.flush())
    assert b"".join(out) == data


def test_trailing_bytes_are_unused_data():
    packed = tarnel.compress(b"abc" * 1000)
    for trailing in [b"x", bytes(23)]:
        decompressor = tarnel.Decompressor()
        restored = decompressor.decompress(packed[:10]) + decompressor.decompress(
            packed[10:] + trailing)
        assert restored + decompressor.flush() == b"abc" * 1000
        assert decompressor.unused_data == trailing
        assert tarnel.decompress(packed + trailing) == b"abc" * 1000


def test_versions():
    # The project's version, as the build gives it.
    assert tarnel.__version__ == os.environ["QELVAR_VERSION"]
    assert tarnel.library_version == tarnel.__version__
