/*
 * tarnel._tarnel: the C half of the Python package, on the CPython API.
 *
 * Everything here is a thin layer over the library's own calls: whole
 * packed files through the block calls, the streaming objects through the
 * packed-file writer and reader, and the block restorer of the file object
 * through tarnel_check_block_header() and tarnel_restore_block(). Input is
 * taken through the buffer protocol and never copied on the way in, and
 * the GIL is released around every call that packs, restores or checksums,
 * so that threads run in parallel. The package's Python half (tarnel/
 * __init__.py) builds the file object, the block listing and the fsspec
 * registration on these.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <tarnel.h>

/* The module's state would hold this in a module of many interpreters; the
 * package is loaded once per process, as the standard compression modules
 * are. */
static PyObject* tarnel_error_type;
/* tarnel.Status, which the package's Python half gives: statuses reach
 * Python as its members. */
static PyObject* status_type;

/* ---- errors ---------------------------------------------------------- */

/* A TarnelError for `status`, with its name and, where offset >= 0, the
 * byte offset of the failing block in the packed data. */
static PyObject* make_error(int status, Py_ssize_t offset) {
  const char* name = tarnel_status_name(status);
  PyObject* message = offset >= 0 ? PyUnicode_FromFormat("%s (block at byte %zd)", name, offset)
                                  : PyUnicode_FromString(name);
  if (message == NULL) return NULL;
  PyObject* error = PyObject_CallOneArg(tarnel_error_type, message);
  Py_DECREF(message);
  if (error == NULL) return NULL;
  PyObject* status_object = status_type != NULL ? PyObject_CallFunction(status_type, "i", status)
                                                : PyLong_FromLong(status);
  if (status_object == NULL && PyErr_ExceptionMatches(PyExc_ValueError)) {
    PyErr_Clear(); /* a status the enumeration lacks stays a plain int */
    status_object = PyLong_FromLong(status);
  }
  PyObject* name_object = PyUnicode_FromString(name);
  PyObject* offset_object = offset >= 0 ? PyLong_FromSsize_t(offset) : Py_NewRef(Py_None);
  int failed = status_object == NULL || name_object == NULL || offset_object == NULL ||
               PyObject_SetAttrString(error, "status", status_object) < 0 ||
               PyObject_SetAttrString(error, "status_name", name_object) < 0 ||
               PyObject_SetAttrString(error, "offset", offset_object) < 0;
  Py_XDECREF(status_object);
  Py_XDECREF(name_object);
  Py_XDECREF(offset_object);
  if (failed) {
    Py_DECREF(error);
    return NULL;
  }
  return error;
}

/* The library's statuses are a C enumeration, which may be unsigned; the
 * error takes them as the ints that Python code may also hand it. */
static PyObject* raise_status(tarnel_status status, Py_ssize_t offset) {
  PyObject* error = make_error((int)status, offset);
  if (error != NULL) {
    PyErr_SetObject(tarnel_error_type, error);
    Py_DECREF(error);
  }
  return NULL;
}

/* ---- buffers --------------------------------------------------------- */

/* Takes a read-only, contiguous view of any bytes-like object; a str is
 * refused with the message the standard modules give. */
static int get_input(PyObject* object, Py_buffer* view) {
  if (PyUnicode_Check(object)) {
    PyErr_SetString(PyExc_TypeError, "a bytes-like object is required, not 'str'");
    return -1;
  }
  return PyObject_GetBuffer(object, view, PyBUF_SIMPLE);
}

static int get_output(PyObject* object, Py_buffer* view) {
  return PyObject_GetBuffer(object, view, PyBUF_WRITABLE);
}

/* The room a packed file of `length` bytes may take: every block at its
 * largest. */
static size_t packed_bound(size_t length) {
  size_t blocks = length / TARNEL_BLOCK_SIZE + 1;
  return blocks * TARNEL_MAX_BLOCK_BYTES;
}

/* A bytes object of `size` bytes to fill, shrunk to what was written by
 * finish_bytes(). */
static PyObject* new_bytes(size_t size) {
  if (size > PY_SSIZE_T_MAX) return PyErr_NoMemory();
  return PyBytes_FromStringAndSize(NULL, (Py_ssize_t)size);
}

/* A large output is fresh memory from the kernel on most calls (glibc maps
 * outputs of this size anew rather than keep them), each of whose pages the
 * kernel zeroes and maps on its first write; asking for huge pages makes
 * that one fault per 2 MiB instead of per 4 KiB where the kernel offers them
 * (madvise mode): 1.7 times the speed for nci's 33.5 MB. Below 16 MiB it is
 * not worth it: such outputs mostly reuse memory already mapped, which the
 * advice would only split into more mappings, under a lock that the page
 * faults of every thread take. A system call and no Python: callable
 * without the GIL. */
static void ask_for_huge_pages(char* data, size_t size) {
#ifdef MADV_HUGEPAGE
  const size_t huge = (size_t)2 << 20;
  if (size < ((size_t)16 << 20)) return;
  uintptr_t start = (uintptr_t)data;
  uintptr_t first = (start + huge - 1) & ~(uintptr_t)(huge - 1);
  uintptr_t last = (start + size) & ~(uintptr_t)(huge - 1);
  if (last > first) (void)madvise((void*)first, last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

static PyObject* finish_bytes(PyObject* bytes, size_t size) {
  if (_PyBytes_Resize(&bytes, (Py_ssize_t)size) < 0) return NULL;
  return bytes;
}

/* ---- whole files ------------------------------------------------------ */

/* Packs data[0..length-1] as `qelvar c` does, into destination, which has
 * packed_bound(length) bytes; returns the bytes written. */
static size_t pack_file(const uint8_t* data, size_t length, uint8_t* destination, void* workmem) {
  size_t written = 0;
  for (size_t at = 0; at < length; at += TARNEL_BLOCK_SIZE) {
    size_t block = length - at < TARNEL_BLOCK_SIZE ? length - at : TARNEL_BLOCK_SIZE;
    written +=
        tarnel_pack_block(data + at, block, destination + written, TARNEL_MAX_BLOCK_BYTES, workmem);
  }
  return written;
}

PyDoc_STRVAR(compress_doc,
             "compress(data, /) -> bytes\n\n"
             "Packs data (any bytes-like object) into a whole packed file, the bytes\n"
             "that `qelvar c` writes for it.");

static PyObject* tarnel_compress(PyObject* module, PyObject* data) {
  (void)module;
  Py_buffer input;
  if (get_input(data, &input) < 0) return NULL;
  PyObject* result = new_bytes(packed_bound((size_t)input.len));
  void* workmem = PyMem_RawMalloc(TARNEL_WORKMEM_SIZE);
  if (result == NULL || workmem == NULL) {
    PyBuffer_Release(&input);
    Py_XDECREF(result);
    PyMem_RawFree(workmem);
    return PyErr_NoMemory();
  }
  size_t written;
  Py_BEGIN_ALLOW_THREADS;
  ask_for_huge_pages(PyBytes_AS_STRING(result), (size_t)PyBytes_GET_SIZE(result));
  written = pack_file(input.buf, (size_t)input.len, (uint8_t*)PyBytes_AS_STRING(result), workmem);
  Py_END_ALLOW_THREADS;
  PyMem_RawFree(workmem);
  PyBuffer_Release(&input);
  return finish_bytes(result, written);
}

/* Where the blocks of a packed file end and what they restore to, from
 * their headers alone: the bytes restored by the blocks whose headers pass
 * and that lie whole in the data, and the offset after the last of them. A
 * block that cannot restore to more than TARNEL_BLOCK_SIZE bytes counts as
 * that many, so that no header can ask for more room than the data could
 * ever fill. */
static size_t restored_bound(const uint8_t* data, size_t length) {
  size_t restored = 0;
  for (size_t at = 0; length - at >= TARNEL_BLOCK_HEADER_SIZE;) {
    tarnel_block_header header;
    if (tarnel_check_block_header(data + at, &header) != TARNEL_OK) break;
    at += TARNEL_BLOCK_HEADER_SIZE;
    if (length - at < header.packed_size) break;
    at += header.packed_size;
    restored += header.depacked_size < TARNEL_BLOCK_SIZE ? header.depacked_size : TARNEL_BLOCK_SIZE;
  }
  return restored;
}

/* Restores a whole packed file into destination[0..capacity-1], checking
 * each block as `qelvar d` does. Returns TARNEL_OK, or the first failure
 * with *failed_at the offset of the failing block; *restored counts the
 * bytes of the blocks before it. */
static tarnel_status restore_file(const uint8_t* data, size_t length, uint8_t* destination,
                                  size_t capacity, size_t* restored, size_t* failed_at) {
  *restored = 0;
  size_t at = 0;
  while (length - at >= TARNEL_BLOCK_HEADER_SIZE) {
    *failed_at = at;
    tarnel_block_header header;
    if (tarnel_check_block_header(data + at, &header) != TARNEL_OK) return TARNEL_INVALID_HEADER;
    const uint8_t* packed = data + at + TARNEL_BLOCK_HEADER_SIZE;
    size_t packed_length = length - at - TARNEL_BLOCK_HEADER_SIZE;
    tarnel_status status = tarnel_restore_block(&header, packed, packed_length,
                                                destination + *restored, capacity - *restored);
    if (status != TARNEL_OK) return status;
    at += TARNEL_BLOCK_HEADER_SIZE + header.packed_size;
    *restored += header.depacked_size;
  }
  return TARNEL_OK;
}

PyDoc_STRVAR(decompress_doc,
             "decompress(data, /) -> bytes\n\n"
             "Restores a whole packed file (any bytes-like object), checking every block\n"
             "as `qelvar d` does; 1 to 23 bytes after the last block are ignored.\n"
             "Raises TarnelError on the first block that fails a check.");

static PyObject* tarnel_decompress(PyObject* module, PyObject* data) {
  (void)module;
  Py_buffer input;
  if (get_input(data, &input) < 0) return NULL;
  const uint8_t* packed = input.buf;
  const size_t length = (size_t)input.len;
  size_t capacity;
  Py_BEGIN_ALLOW_THREADS;
  capacity = restored_bound(packed, length);
  Py_END_ALLOW_THREADS;
  PyObject* result = new_bytes(capacity);
  if (result == NULL) {
    PyBuffer_Release(&input);
    return NULL;
  }
  size_t restored, failed_at = 0;
  tarnel_status status;
  Py_BEGIN_ALLOW_THREADS;
  ask_for_huge_pages(PyBytes_AS_STRING(result), capacity);
  status = restore_file(packed, length, (uint8_t*)PyBytes_AS_STRING(result), capacity, &restored,
                        &failed_at);
  Py_END_ALLOW_THREADS;
  PyBuffer_Release(&input);
  if (status != TARNEL_OK) {
    Py_DECREF(result);
    return raise_status(status, (Py_ssize_t)failed_at);
  }
  return finish_bytes(result, restored);
}

/* ---- blocks ---------------------------------------------------------- */

PyDoc_STRVAR(pack_block_doc,
             "pack_block(data, /) -> bytes\n\n"
             "Packs 1 to 57344 bytes into one block of a packed file: its 24-byte header\n"
             "and its packed stream.");

static PyObject* tarnel_pack_block_py(PyObject* module, PyObject* data) {
  (void)module;
  Py_buffer input;
  if (get_input(data, &input) < 0) return NULL;
  if (input.len == 0 || input.len > TARNEL_BLOCK_SIZE) {
    PyBuffer_Release(&input);
    return PyErr_Format(PyExc_ValueError, "a block holds 1 to %d bytes, not %zd", TARNEL_BLOCK_SIZE,
                        input.len);
  }
  PyObject* result = new_bytes(TARNEL_MAX_BLOCK_BYTES);
  uint8_t workmem[TARNEL_WORKMEM_SIZE];
  if (result == NULL) {
    PyBuffer_Release(&input);
    return NULL;
  }
  size_t written;
  Py_BEGIN_ALLOW_THREADS;
  written = tarnel_pack_block(input.buf, (size_t)input.len, (uint8_t*)PyBytes_AS_STRING(result),
                              TARNEL_MAX_BLOCK_BYTES, workmem);
  Py_END_ALLOW_THREADS;
  PyBuffer_Release(&input);
  return finish_bytes(result, written);
}

PyDoc_STRVAR(restore_block_doc,
             "restore_block(data, /) -> bytes\n\n"
             "Restores the block at the start of data (its header and packed stream;\n"
             "bytes after it are not read), with every check of `qelvar d`. Raises\n"
             "TarnelError when one fails.");

static PyObject* tarnel_restore_block_py(PyObject* module, PyObject* data) {
  (void)module;
  Py_buffer input;
  if (get_input(data, &input) < 0) return NULL;
  tarnel_block_header header;
  tarnel_status status = TARNEL_TRUNCATED_BLOCK;
  if (input.len >= TARNEL_BLOCK_HEADER_SIZE) status = tarnel_check_block_header(input.buf, &header);
  if (status != TARNEL_OK) {
    PyBuffer_Release(&input);
    return raise_status(status, 0);
  }
  PyObject* result = new_bytes(TARNEL_BLOCK_SIZE);
  if (result == NULL) {
    PyBuffer_Release(&input);
    return NULL;
  }
  Py_BEGIN_ALLOW_THREADS;
  status = tarnel_restore_block(&header, (const uint8_t*)input.buf + TARNEL_BLOCK_HEADER_SIZE,
                                (size_t)input.len - TARNEL_BLOCK_HEADER_SIZE,
                                (uint8_t*)PyBytes_AS_STRING(result), TARNEL_BLOCK_SIZE);
  Py_END_ALLOW_THREADS;
  PyBuffer_Release(&input);
  if (status != TARNEL_OK) {
    Py_DECREF(result);
    return raise_status(status, 0);
  }
  return finish_bytes(result, header.depacked_size);
}

PyDoc_STRVAR(read_block_header_doc,
             "read_block_header(data, /) -> (packed_size, packed_crc, depacked_size, "
             "depacked_crc)\n\n"
             "Decodes and checks the 24-byte block header at the start of data, as\n"
             "`qelvar d` checks it before reading the packed bytes. Raises TarnelError\n"
             "for a header that fails the check, ValueError for fewer than 24 bytes.");

static PyObject* tarnel_read_block_header(PyObject* module, PyObject* data) {
  (void)module;
  Py_buffer input;
  if (get_input(data, &input) < 0) return NULL;
  if (input.len < TARNEL_BLOCK_HEADER_SIZE) {
    PyBuffer_Release(&input);
    return PyErr_Format(PyExc_ValueError, "a block header has %d bytes, not %zd",
                        TARNEL_BLOCK_HEADER_SIZE, input.len);
  }
  tarnel_block_header header;
  tarnel_status status = tarnel_check_block_header(input.buf, &header);
  PyBuffer_Release(&input);
  if (status != TARNEL_OK) return raise_status(status, -1);
  return Py_BuildValue("(kkkk)", (unsigned long)header.packed_size,
                       (unsigned long)header.packed_crc, (unsigned long)header.depacked_size,
                       (unsigned long)header.depacked_crc);
}

PyDoc_STRVAR(crc32_doc,
             "crc32(data, value=0, /) -> int\n\n"
             "The CRC-32 of data (ISO-HDLC, as in zip and png) continued from value, the\n"
             "CRC-32 of the bytes before it: zlib.crc32's result for the same arguments.");

static PyObject* tarnel_crc32_py(PyObject* module, PyObject* const* args, Py_ssize_t count) {
  (void)module;
  if (!_PyArg_CheckPositional("crc32", count, 1, 2)) return NULL;
  uint32_t value = 0;
  if (count == 2) {
    /* Any int, as zlib takes it: its low 32 bits. */
    unsigned long bits = PyLong_AsUnsignedLongMask(args[1]);
    if (bits == (unsigned long)-1 && PyErr_Occurred()) return NULL;
    value = (uint32_t)bits;
  }
  Py_buffer input;
  if (get_input(args[0], &input) < 0) return NULL;
  Py_BEGIN_ALLOW_THREADS;
  value = tarnel_crc32_update(value, input.buf, (size_t)input.len);
  Py_END_ALLOW_THREADS;
  PyBuffer_Release(&input);
  return PyLong_FromUnsignedLong(value);
}

PyDoc_STRVAR(error_doc,
             "error(status, offset=None, /) -> TarnelError\n\n"
             "The exception for a status, named as the library names it, with the\n"
             "offset of the failing block where one is given.");

static PyObject* tarnel_error_py(PyObject* module, PyObject* const* args, Py_ssize_t count) {
  (void)module;
  if (!_PyArg_CheckPositional("error", count, 1, 2)) return NULL;
  int status = _PyLong_AsInt(args[0]);
  if (status == -1 && PyErr_Occurred()) return NULL;
  Py_ssize_t offset = -1;
  if (count == 2 && args[1] != Py_None) {
    offset = PyLong_AsSsize_t(args[1]);
    if (offset == -1 && PyErr_Occurred()) return NULL;
    if (offset < 0) return PyErr_Format(PyExc_ValueError, "negative offset %zd", offset);
  }
  return make_error(status, offset);
}

static PyObject* tarnel_set_status_type(PyObject* module, PyObject* type) {
  (void)module;
  Py_XSETREF(status_type, Py_NewRef(type));
  Py_RETURN_NONE;
}

/* ---- the writer: Compressor --------------------------------------------- */

typedef struct {
  PyObject ob_base;
  tarnel_writer* writer;
  size_t block_fill; /* input bytes of the block the writer holds back */
  int flushed;
  PyThread_type_lock lock; /* one call at a time, as the state allows */
  void* memory;
} Compressor;

static int compressor_init(Compressor* self, PyObject* args, PyObject* kwargs) {
  if (!_PyArg_NoPositional("Compressor", args) || !_PyArg_NoKeywords("Compressor", kwargs)) {
    return -1;
  }
  if (self->memory == NULL) self->memory = PyMem_RawMalloc(tarnel_writer_size());
  if (self->lock == NULL) self->lock = PyThread_allocate_lock();
  if (self->memory == NULL || self->lock == NULL) {
    PyErr_NoMemory();
    return -1;
  }
  self->writer = tarnel_writer_init(self->memory, tarnel_writer_size());
  self->block_fill = 0;
  self->flushed = 0;
  return 0;
}

static void compressor_dealloc(Compressor* self) {
  PyMem_RawFree(self->memory);
  if (self->lock != NULL) PyThread_free_lock(self->lock);
  Py_TYPE(self)->tp_free((PyObject*)self);
}

/* Takes an object's lock, which its __init__ made; -1 with an exception for
 * an object that __init__ never saw (made by __new__ alone). */
static int lock(PyThread_type_lock lock_) {
  if (lock_ == NULL) {
    PyErr_SetString(PyExc_ValueError, "the object was never initialised");
    return -1;
  }
  if (!PyThread_acquire_lock(lock_, NOWAIT_LOCK)) {
    Py_BEGIN_ALLOW_THREADS;
    PyThread_acquire_lock(lock_, WAIT_LOCK);
    Py_END_ALLOW_THREADS;
  }
  return 0;
}

/* Runs writer calls with the whole remaining output as their space, which
 * `room` bytes always hold: update when `in` is given, else finish. */
static PyObject* run_writer(Compressor* self, Py_buffer* in_view, size_t room) {
  PyObject* result = new_bytes(room);
  if (result == NULL) return NULL;
  tarnel_out_buffer out = {PyBytes_AS_STRING(result), room, 0};
  tarnel_status status;
  Py_BEGIN_ALLOW_THREADS;
  if (in_view != NULL) {
    tarnel_in_buffer in = {in_view->buf, (size_t)in_view->len, 0};
    status = tarnel_writer_update(self->writer, &in, &out);
  } else {
    status = tarnel_writer_finish(self->writer, &out);
  }
  Py_END_ALLOW_THREADS;
  if (status != TARNEL_OK) {
    Py_DECREF(result);
    return raise_status(status, -1);
  }
  return finish_bytes(result, out.position);
}

PyDoc_STRVAR(compressor_compress_doc,
             "compress(data, /) -> bytes\n\n"
             "Takes more input and returns the packed bytes of every block it completed.\n"
             "The bytes of a block that is not yet full stay held until more input or\n"
             "flush().");

static PyObject* compressor_compress(Compressor* self, PyObject* data) {
  Py_buffer input;
  if (get_input(data, &input) < 0) return NULL;
  PyObject* result = NULL;
  if (lock(self->lock) < 0) {
    PyBuffer_Release(&input);
    return NULL;
  }
  if (self->flushed) {
    PyErr_SetString(PyExc_ValueError, "compress() after flush()");
  } else {
    /* Every block that the input completes leaves now, so there is room for
     * exactly those; a piece that completes none needs none. */
    size_t total = self->block_fill + (size_t)input.len;
    result = run_writer(self, &input, total / TARNEL_BLOCK_SIZE * TARNEL_MAX_BLOCK_BYTES);
    self->block_fill = total % TARNEL_BLOCK_SIZE;
  }
  PyThread_release_lock(self->lock);
  PyBuffer_Release(&input);
  return result;
}

PyDoc_STRVAR(compressor_flush_doc,
             "flush() -> bytes\n\n"
             "Ends the packed file: returns the last, short block. The compressor takes\n"
             "no input after it.");

static PyObject* compressor_flush(Compressor* self, PyObject* unused) {
  (void)unused;
  PyObject* result = NULL;
  if (lock(self->lock) < 0) return NULL;
  if (self->flushed) {
    PyErr_SetString(PyExc_ValueError, "repeated call to flush()");
  } else {
    result = run_writer(self, NULL, TARNEL_MAX_BLOCK_BYTES);
    if (result != NULL) self->flushed = 1;
  }
  PyThread_release_lock(self->lock);
  return result;
}

static PyMethodDef compressor_methods[] = {
    {"compress", (PyCFunction)compressor_compress, METH_O, compressor_compress_doc},
    {"flush", (PyCFunction)compressor_flush, METH_NOARGS, compressor_flush_doc},
    {NULL, NULL, 0, NULL},
};

PyDoc_STRVAR(compressor_doc,
             "Compressor()\n\n"
             "Packs data that arrives in pieces, in the shape of bz2.BZ2Compressor: the\n"
             "bytes of all compress() calls followed by flush() are the packed file that\n"
             "`qelvar c` writes of all the input, however it was cut.");

static PyTypeObject compressor_type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "tarnel.Compressor",
    .tp_basicsize = sizeof(Compressor),
    .tp_dealloc = (destructor)compressor_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = compressor_doc,
    .tp_methods = compressor_methods,
    .tp_init = (initproc)compressor_init,
    .tp_new = PyType_GenericNew,
};

/* ---- the reader: Decompressor ------------------------------------------- */

typedef struct {
  PyObject ob_base;
  tarnel_reader* reader;
  PyThread_type_lock lock;
  void* memory;
  uint8_t* held;    /* input the reader did not take yet */
  size_t held_size; /* bytes in `held` */
  size_t held_capacity;
  uint8_t tail[TARNEL_BLOCK_HEADER_SIZE]; /* the last input bytes, for unused_data */
  size_t tail_size;
  PyObject* deferred; /* a failure to raise on the next call */
  PyObject* unused_data;
  int output_full; /* the last call gave max_length bytes */
  int eof;
} Decompressor;

static int decompressor_init(Decompressor* self, PyObject* args, PyObject* kwargs) {
  if (!_PyArg_NoPositional("Decompressor", args) || !_PyArg_NoKeywords("Decompressor", kwargs)) {
    return -1;
  }
  if (self->memory == NULL) self->memory = PyMem_RawMalloc(tarnel_reader_size());
  if (self->lock == NULL) self->lock = PyThread_allocate_lock();
  if (self->memory == NULL || self->lock == NULL) {
    PyErr_NoMemory();
    return -1;
  }
  self->reader = tarnel_reader_init(self->memory, tarnel_reader_size());
  self->held_size = 0;
  self->tail_size = 0;
  self->eof = 0;
  self->output_full = 0;
  Py_CLEAR(self->deferred);
  Py_XSETREF(self->unused_data, PyBytes_FromStringAndSize(NULL, 0));
  return self->unused_data == NULL ? -1 : 0;
}

static void decompressor_dealloc(Decompressor* self) {
  PyMem_RawFree(self->memory);
  PyMem_RawFree(self->held);
  if (self->lock != NULL) PyThread_free_lock(self->lock);
  Py_XDECREF(self->deferred);
  Py_XDECREF(self->unused_data);
  Py_TYPE(self)->tp_free((PyObject*)self);
}

/* Keeps the last bytes of the input seen, up to a header's worth: after the
 * last block, the ones the reader ignored. */
static void remember_tail(Decompressor* self, const uint8_t* data, size_t size) {
  if (size >= TARNEL_BLOCK_HEADER_SIZE) {
    memcpy(self->tail, data + size - TARNEL_BLOCK_HEADER_SIZE, TARNEL_BLOCK_HEADER_SIZE);
    self->tail_size = TARNEL_BLOCK_HEADER_SIZE;
    return;
  }
  size_t keep = TARNEL_BLOCK_HEADER_SIZE - size;
  if (keep > self->tail_size) keep = self->tail_size;
  memmove(self->tail, self->tail + self->tail_size - keep, keep);
  if (size > 0) memcpy(self->tail + keep, data, size);
  self->tail_size = keep + size;
}

/* Puts in->data[in->position..] after what is held, so that the next call
 * starts from there. */
static int hold_rest(Decompressor* self, const tarnel_in_buffer* in) {
  size_t rest = in->size - in->position;
  if (rest == 0) return 0; /* `held` may still be NULL */
  if (self->held_size + rest > self->held_capacity) {
    uint8_t* grown = PyMem_RawRealloc(self->held, self->held_size + rest);
    if (grown == NULL) return -1;
    self->held = grown;
    self->held_capacity = self->held_size + rest;
  }
  memmove(self->held + self->held_size, (const uint8_t*)in->data + in->position, rest);
  self->held_size += rest;
  return 0;
}

/* One round of the reader: the held input first, then `data`, into at most
 * `limit` bytes of output (-1: as much as there is). The output grows as the
 * reader fills it: a few packed bytes may restore to a whole block, so no
 * bound from the input's size is worth allocating. */
static PyObject* run_reader(Decompressor* self, Py_buffer* data, Py_ssize_t limit) {
  remember_tail(self, data->buf, (size_t)data->len);
  tarnel_in_buffer in = {data->buf, (size_t)data->len, 0};
  if (self->held_size > 0) {
    /* Held input is joined to the new, so that the reader takes both in one. */
    if (hold_rest(self, &in) < 0) return PyErr_NoMemory();
    in = (tarnel_in_buffer){self->held, self->held_size, 0};
  }
  size_t limit_size = limit >= 0 ? (size_t)limit : SIZE_MAX;
  size_t room = 4 * in.size > TARNEL_BLOCK_SIZE ? 4 * in.size : TARNEL_BLOCK_SIZE;
  if (room > limit_size) room = limit_size;
  PyObject* result = new_bytes(room);
  if (result == NULL) return NULL;
  tarnel_out_buffer out = {PyBytes_AS_STRING(result), room, 0};
  tarnel_status status;
  for (;;) {
    Py_BEGIN_ALLOW_THREADS;
    status = tarnel_reader_update(self->reader, &in, &out);
    Py_END_ALLOW_THREADS;
    if (status != TARNEL_OK || out.position < out.size || out.size == limit_size) break;
    /* The output filled up: more room, for the input left or a block held. */
    size_t grown = out.size > limit_size / 2 ? limit_size : 2 * out.size;
    if (_PyBytes_Resize(&result, (Py_ssize_t)grown) < 0) return NULL;
    out.data = PyBytes_AS_STRING(result);
    out.size = grown;
  }
  self->output_full = out.position == limit_size;
  /* What the reader left is kept for the next call, at the front of `held`. */
  size_t rest = in.size - in.position;
  if (in.data == self->held) {
    memmove(self->held, self->held + in.position, rest);
    self->held_size = rest;
  } else if (hold_rest(self, &in) < 0) {
    Py_DECREF(result);
    return PyErr_NoMemory();
  }
  if (status != TARNEL_OK) {
    PyObject* error = make_error((int)status, -1);
    if (error == NULL) {
      Py_DECREF(result);
      return NULL;
    }
    if (out.position == 0) {
      PyErr_SetObject(tarnel_error_type, error);
      Py_DECREF(error);
      Py_DECREF(result);
      return NULL;
    }
    /* The good blocks first; the failure on the next call. */
    Py_XSETREF(self->deferred, error);
  }
  return finish_bytes(result, out.position);
}

static int raise_deferred(Decompressor* self) {
  if (self->deferred == NULL) return 0;
  PyErr_SetObject(tarnel_error_type, self->deferred);
  return -1;
}

PyDoc_STRVAR(decompressor_decompress_doc,
             "decompress(data, max_length=-1) -> bytes\n\n"
             "Takes more packed bytes and returns what the blocks completed so far\n"
             "restore to, each block only once both its checks passed. With max_length\n"
             ">= 0 at most that many bytes are returned; needs_input is then False while\n"
             "more are ready, which a call with b\"\" returns. A damaged block raises\n"
             "TarnelError, on the call after the one that returned the blocks before it.");

static PyObject* decompressor_decompress(Decompressor* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"data", "max_length", NULL};
  Py_buffer data;
  Py_ssize_t limit = -1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|n:decompress", keywords, &data, &limit)) {
    return NULL;
  }
  PyObject* result = NULL;
  if (lock(self->lock) < 0) {
    PyBuffer_Release(&data);
    return NULL;
  }
  if (self->eof) {
    PyErr_SetString(PyExc_EOFError, "decompress() after flush(): the packed file has ended");
  } else if (raise_deferred(self) == 0) {
    result = run_reader(self, &data, limit);
  }
  PyThread_release_lock(self->lock);
  PyBuffer_Release(&data);
  return result;
}

PyDoc_STRVAR(decompressor_flush_doc,
             "flush() -> bytes\n\n"
             "Ends the packed file: returns what is left to restore and sets eof, or\n"
             "raises TarnelError when the input ended inside a block. The 0 to 23 bytes\n"
             "after the last block that were too few for a header are unused_data.");

/* Finishes the reader once all held input is restored: what is pending,
 * and unused_data from the trailing bytes it ignored. */
static PyObject* finish_reader(Decompressor* self) {
  PyObject* last = new_bytes(TARNEL_BLOCK_SIZE);
  if (last == NULL) return NULL;
  /* A reader holds at most one restored block, which this space takes. */
  tarnel_out_buffer out = {PyBytes_AS_STRING(last), TARNEL_BLOCK_SIZE, 0};
  size_t trailing = 0;
  tarnel_status status = tarnel_reader_finish(self->reader, &out, &trailing);
  if (status != TARNEL_OK) {
    Py_DECREF(last);
    return raise_status(status, -1);
  }
  PyObject* unused = PyBytes_FromStringAndSize((const char*)self->tail + self->tail_size - trailing,
                                               (Py_ssize_t)trailing);
  if (unused == NULL) {
    Py_DECREF(last);
    return NULL;
  }
  Py_XSETREF(self->unused_data, unused);
  self->eof = 1;
  return finish_bytes(last, out.position);
}

static PyObject* decompressor_flush(Decompressor* self, PyObject* unused) {
  (void)unused;
  PyObject* result = NULL;
  if (lock(self->lock) < 0) return NULL;
  if (self->eof) {
    result = PyBytes_FromStringAndSize(NULL, 0);
  } else if (raise_deferred(self) == 0) {
    Py_buffer nothing = {.buf = self->tail, .len = 0};
    result = run_reader(self, &nothing, -1);
    if (result != NULL && self->deferred == NULL) {
      PyObject* last = finish_reader(self);
      if (last == NULL) {
        Py_CLEAR(result);
      } else {
        PyBytes_ConcatAndDel(&result, last);
      }
    }
  }
  PyThread_release_lock(self->lock);
  return result;
}

static PyObject* decompressor_get_needs_input(Decompressor* self, void* closure) {
  (void)closure;
  /* After a call that filled max_length, or left input the reader could not
   * take, restored bytes may be waiting that a call with b"" gives. */
  return PyBool_FromLong(!self->eof && !self->output_full && self->held_size == 0);
}

static PyObject* decompressor_get_eof(Decompressor* self, void* closure) {
  (void)closure;
  return PyBool_FromLong(self->eof);
}

static PyObject* decompressor_get_unused_data(Decompressor* self, void* closure) {
  (void)closure;
  return Py_NewRef(self->unused_data);
}

static PyMethodDef decompressor_methods[] = {
    {"decompress", (PyCFunction)(void (*)(void))decompressor_decompress,
     METH_VARARGS | METH_KEYWORDS, decompressor_decompress_doc},
    {"flush", (PyCFunction)decompressor_flush, METH_NOARGS, decompressor_flush_doc},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef decompressor_getset[] = {
    {"eof", (getter)decompressor_get_eof, NULL, "True once flush() has ended the file.", NULL},
    {"unused_data", (getter)decompressor_get_unused_data, NULL,
     "The bytes after the last block, too few for a header (set by flush()).", NULL},
    {"needs_input", (getter)decompressor_get_needs_input, NULL,
     "False while restored bytes wait that a call with b\"\" would return.", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

PyDoc_STRVAR(decompressor_doc,
             "Decompressor()\n\n"
             "Restores a packed file that arrives in pieces, in the shape of\n"
             "bz2.BZ2Decompressor. A packed file has no end marker, so the caller says\n"
             "where the input ends with flush(), which also finds a file cut inside a\n"
             "block.");

static PyTypeObject decompressor_type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "tarnel.Decompressor",
    .tp_basicsize = sizeof(Decompressor),
    .tp_dealloc = (destructor)decompressor_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = decompressor_doc,
    .tp_methods = decompressor_methods,
    .tp_getset = decompressor_getset,
    .tp_init = (initproc)decompressor_init,
    .tp_new = PyType_GenericNew,
};

/* ---- the file object's restorer ------------------------------------------ */

/* Restores whole blocks of packed bytes into the caller's buffer: straight
 * into it where it has room for a block, else into a block of its own, from
 * which the rest is handed out by the calls that follow. */
typedef struct {
  PyObject ob_base;
  uint8_t* block;
  size_t begin; /* block[begin..end-1] is restored and not yet handed out */
  size_t end;
} Restorer;

static PyObject* restorer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (!_PyArg_NoPositional("Restorer", args) || !_PyArg_NoKeywords("Restorer", kwargs)) {
    return NULL;
  }
  Restorer* self = (Restorer*)type->tp_alloc(type, 0);
  if (self == NULL) return NULL;
  self->block = PyMem_RawMalloc(TARNEL_BLOCK_SIZE);
  if (self->block == NULL) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  return (PyObject*)self;
}

static void restorer_dealloc(Restorer* self) {
  PyMem_RawFree(self->block);
  Py_TYPE(self)->tp_free((PyObject*)self);
}

static size_t hand_out(Restorer* self, uint8_t* out, size_t room) {
  size_t count = self->end - self->begin;
  if (count > room) count = room;
  memcpy(out, self->block + self->begin, count);
  self->begin += count;
  return count;
}

/* Restores the blocks that lie whole in packed[*at..length-1] into
 * out[*produced..room-1], until the output is full or a block is not all
 * there. Returns TARNEL_OK, or the failure of the block at *at. */
static tarnel_status restore_into(Restorer* self, const uint8_t* packed, size_t length, size_t* at,
                                  uint8_t* out, size_t room, size_t* produced) {
  *produced += hand_out(self, out + *produced, room - *produced);
  while (*produced < room && length - *at >= TARNEL_BLOCK_HEADER_SIZE) {
    tarnel_block_header header;
    if (tarnel_check_block_header(packed + *at, &header) != TARNEL_OK) {
      return TARNEL_INVALID_HEADER;
    }
    size_t block_bytes = TARNEL_BLOCK_HEADER_SIZE + (size_t)header.packed_size;
    if (length - *at < block_bytes) break;
    const uint8_t* stream = packed + *at + TARNEL_BLOCK_HEADER_SIZE;
    tarnel_status status;
    if (room - *produced >= header.depacked_size) {
      status = tarnel_restore_block(&header, stream, header.packed_size, out + *produced,
                                    room - *produced);
      if (status != TARNEL_OK) return status;
      *produced += header.depacked_size;
    } else {
      status =
          tarnel_restore_block(&header, stream, header.packed_size, self->block, TARNEL_BLOCK_SIZE);
      if (status != TARNEL_OK) return status;
      self->begin = 0;
      self->end = header.depacked_size;
      *produced += hand_out(self, out + *produced, room - *produced);
    }
    *at += block_bytes;
  }
  return TARNEL_OK;
}

PyDoc_STRVAR(restorer_readinto_doc,
             "readinto(packed, start, end, out, /) -> (next, produced, status)\n\n"
             "Fills out with restored bytes: first those held from the last block, then\n"
             "the blocks that lie whole in packed[start:end]. next is where the next\n"
             "block starts (the failing one, where status is not 0).");

static PyObject* restorer_readinto(Restorer* self, PyObject* const* args, Py_ssize_t count) {
  if (!_PyArg_CheckPositional("readinto", count, 4, 4)) return NULL;
  Py_ssize_t start = PyLong_AsSsize_t(args[1]);
  if (start == -1 && PyErr_Occurred()) return NULL;
  Py_ssize_t end = PyLong_AsSsize_t(args[2]);
  if (end == -1 && PyErr_Occurred()) return NULL;
  Py_buffer packed, out;
  if (get_input(args[0], &packed) < 0) return NULL;
  if (get_output(args[3], &out) < 0) {
    PyBuffer_Release(&packed);
    return NULL;
  }
  PyObject* result = NULL;
  if (start < 0 || start > end || end > packed.len) {
    PyErr_Format(PyExc_ValueError, "packed bytes %zd to %zd outside the %zd given", start, end,
                 packed.len);
  } else {
    size_t at = (size_t)start, produced = 0;
    tarnel_status status;
    Py_BEGIN_ALLOW_THREADS;
    status = restore_into(self, packed.buf, (size_t)end, &at, out.buf, (size_t)out.len, &produced);
    Py_END_ALLOW_THREADS;
    result = Py_BuildValue("(nni)", (Py_ssize_t)at, (Py_ssize_t)produced, (int)status);
  }
  PyBuffer_Release(&out);
  PyBuffer_Release(&packed);
  return result;
}

PyDoc_STRVAR(restorer_discard_doc,
             "discard(count, /) -> int\n\n"
             "Drops up to count held bytes; returns how many it dropped.");

static PyObject* restorer_discard(Restorer* self, PyObject* count_object) {
  Py_ssize_t count = PyLong_AsSsize_t(count_object);
  if (count == -1 && PyErr_Occurred()) return NULL;
  if (count < 0) return PyErr_Format(PyExc_ValueError, "negative count %zd", count);
  size_t dropped = self->end - self->begin;
  if ((size_t)count < dropped) dropped = (size_t)count;
  self->begin += dropped;
  return PyLong_FromSize_t(dropped);
}

static PyObject* restorer_reset(Restorer* self, PyObject* unused) {
  (void)unused;
  self->begin = self->end = 0;
  Py_RETURN_NONE;
}

static PyObject* restorer_get_held(Restorer* self, void* closure) {
  (void)closure;
  return PyLong_FromSize_t(self->end - self->begin);
}

static PyMethodDef restorer_methods[] = {
    {"readinto", (PyCFunction)(void (*)(void))restorer_readinto, METH_FASTCALL,
     restorer_readinto_doc},
    {"discard", (PyCFunction)restorer_discard, METH_O, restorer_discard_doc},
    {"reset", (PyCFunction)restorer_reset, METH_NOARGS, "Drops every held byte."},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef restorer_getset[] = {
    {"held", (getter)restorer_get_held, NULL, "Restored bytes not yet handed out.", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyTypeObject restorer_type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "tarnel._tarnel.Restorer",
    .tp_basicsize = sizeof(Restorer),
    .tp_dealloc = (destructor)restorer_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "The block restorer under tarnel's file object.",
    .tp_methods = restorer_methods,
    .tp_getset = restorer_getset,
    .tp_new = restorer_new,
};

/* ---- the module --------------------------------------------------------- */

static PyMethodDef module_methods[] = {
    {"compress", tarnel_compress, METH_O, compress_doc},
    {"decompress", tarnel_decompress, METH_O, decompress_doc},
    {"pack_block", tarnel_pack_block_py, METH_O, pack_block_doc},
    {"restore_block", tarnel_restore_block_py, METH_O, restore_block_doc},
    {"read_block_header", tarnel_read_block_header, METH_O, read_block_header_doc},
    {"crc32", (PyCFunction)(void (*)(void))tarnel_crc32_py, METH_FASTCALL, crc32_doc},
    {"error", (PyCFunction)(void (*)(void))tarnel_error_py, METH_FASTCALL, error_doc},
    {"set_status_type", tarnel_set_status_type, METH_O,
     "set_status_type(type, /)\n\nMakes errors carry their status as a member of type."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    .m_name = "tarnel._tarnel",
    .m_doc = "The C half of the tarnel package: see help(tarnel).",
    .m_size = -1,
    .m_methods = module_methods,
};

static int add_type(PyObject* module, PyTypeObject* type, const char* name) {
  if (PyType_Ready(type) < 0) return -1;
  Py_INCREF(type);
  if (PyModule_AddObject(module, name, (PyObject*)type) < 0) {
    Py_DECREF(type);
    return -1;
  }
  return 0;
}

static int add_constants(PyObject* module) {
  static const struct {
    const char* name;
    long value;
  } constants[] = {
      {"BLOCK_SIZE", TARNEL_BLOCK_SIZE},
      {"BLOCK_HEADER_SIZE", TARNEL_BLOCK_HEADER_SIZE},
      {"MAX_PACKED_BLOCK_SIZE", TARNEL_MAX_PACKED_BLOCK_SIZE},
      {"OK", TARNEL_OK},
      {"MORE_OUTPUT", TARNEL_MORE_OUTPUT},
      {"INVALID_HEADER", TARNEL_INVALID_HEADER},
      {"TRUNCATED_BLOCK", TARNEL_TRUNCATED_BLOCK},
      {"PACKED_CRC_MISMATCH", TARNEL_PACKED_CRC_MISMATCH},
      {"DEPACK_FAILED", TARNEL_DEPACK_FAILED},
      {"DEPACKED_CRC_MISMATCH", TARNEL_DEPACKED_CRC_MISMATCH},
      {"OUTPUT_TOO_SMALL", TARNEL_OUTPUT_TOO_SMALL},
      {"INVALID_CALL", TARNEL_INVALID_CALL},
  };
  for (size_t i = 0; i < sizeof constants / sizeof constants[0]; i++) {
    if (PyModule_AddIntConstant(module, constants[i].name, constants[i].value) < 0) return -1;
  }
  if (PyModule_AddStringConstant(module, "library_version", tarnel_version_string()) < 0 ||
      PyModule_AddStringConstant(module, "header_version", TARNEL_VERSION_STRING) < 0) {
    return -1;
  }
  return 0;
}

PyMODINIT_FUNC PyInit__tarnel(void) {
  PyObject* module = PyModule_Create(&module_definition);
  if (module == NULL) return NULL;
  tarnel_error_type = PyErr_NewExceptionWithDoc(
      "tarnel.TarnelError",
      "A packed file or block failed a check. status is the library's status\n"
      "(a tarnel.Status), status_name its name, offset the byte offset of the\n"
      "failing block in the packed data, or None where there is none.",
      PyExc_ValueError, NULL);
  if (tarnel_error_type == NULL ||
      PyModule_AddObjectRef(module, "TarnelError", tarnel_error_type) < 0 ||
      add_type(module, &compressor_type, "Compressor") < 0 ||
      add_type(module, &decompressor_type, "Decompressor") < 0 ||
      add_type(module, &restorer_type, "Restorer") < 0 || add_constants(module) < 0) {
    Py_DECREF(module);
    return NULL;
  }
  return module;
}
