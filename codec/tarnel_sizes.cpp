// The buffer sizes that tarnel.h asks its callers for, as the header's
// macros compute them for static buffers.
#include "tarnel.h"
#include "tarnel_pack_hash.h"

extern "C" uint16_t tarnel_max_packed_size(uint16_t n) { return TARNEL_MAX_PACKED_SIZE(n); }

extern "C" uint16_t tarnel_workmem_size(uint16_t) { return tarnel::WORKMEM_SIZE; }
