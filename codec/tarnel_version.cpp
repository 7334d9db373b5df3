// The version the library was built as. A program linked against a shared
// libtarnel compares these with the header's macros to learn whether the
// library it loaded is the one it was compiled for.
#include "tarnel.h"

extern "C" uint32_t tarnel_version_number(void) { return TARNEL_VERSION_NUMBER; }

extern "C" const char* tarnel_version_string(void) { return TARNEL_VERSION_STRING; }
