// The buffer sizes that tarnel.h asks its callers for, as the header's
// macros compute them for static buffers.
#include "tarnel.h"
#include "tarnel_pack_hash.h"

// What tarnel.h says of its sizes, in words and in numbers.
static_assert(TARNEL_MAX_PACKED_SIZE(TARNEL_MAX_BLOCK_LENGTH) == 65535,
              "the largest block length is the last whose bound fits in 16 bits");
static_assert(TARNEL_MAX_PACKED_SIZE(TARNEL_MAX_BLOCK_LENGTH + 1) <
                  TARNEL_MAX_PACKED_SIZE(TARNEL_MAX_BLOCK_LENGTH),
              "one more and the sum wraps");
static_assert(TARNEL_MAX_PACKED_BLOCK_SIZE == TARNEL_MAX_PACKED_SIZE(TARNEL_BLOCK_SIZE));
static_assert(TARNEL_BLOCK_SIZE <= TARNEL_MAX_BLOCK_LENGTH);

extern "C" uint16_t tarnel_max_packed_size(uint16_t n) { return TARNEL_MAX_PACKED_SIZE(n); }

extern "C" uint16_t tarnel_workmem_size(uint16_t) { return tarnel::WORKMEM_SIZE; }
