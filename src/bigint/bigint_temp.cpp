// The stack of big-integer temporaries and the release of every cache the
// library keeps between calls.
#include "bigint/bigint_temp.h"

#include <cstdlib>
#include <cstring>

#include "bigint/bigint_impl.h"

// Hands out big-integer temporaries as a stack: each one is cut from the FFT number under the top
// slot, from a newly lent number, or from the heap, in that order of preference. The slot array
// records how each was obtained, and release walks it from the top to undo exactly that. Modules
// that keep memory between calls register a free routine here, so that big_release_caches can
// empty everything in one pass.
BigIntTempSlot* temp_stack_slots = nullptr;
int32_t temp_stack_count = 0;
int32_t temp_stack_capacity = 0;
int32_t temp_carve_bytes = 0;
BigTempCarveHooks big_temp_carve_hooks = {nullptr, nullptr, nullptr};

static constexpr int32_t TEMP_STACK_STEP = 100;

// The library's few caches; the count is fixed by its modules.
static constexpr int TEMP_MAX_CACHES = 8;
static void (*temp_caches[TEMP_MAX_CACHES])() = {};
static int temp_cache_count = 0;

void big_temp_register_cache(void (*release)()) {
  for (int i = 0; i < temp_cache_count; ++i)
    if (temp_caches[i] == release) return;
  // Checked after the duplicate search, so a routine already listed still returns quietly when the
  // table is full.
  if (temp_cache_count == TEMP_MAX_CACHES) big_fatal("too many big-integer caches");
  temp_caches[temp_cache_count++] = release;
}

int32_t big_temp_bytes(int32_t n) {
  // Computed in 64 bits so that a huge n reaches the INT32_MAX test instead of wrapping. A request
  // for zero words still gets one.
  int64_t need = (int64_t)sizeof(BigInt) + 4 * (int64_t)(n > 0 ? n : 1);
  need = (need + 7) & ~(int64_t)7;
  if (need > INT32_MAX) big_fatal("a big-integer temporary is too large");
  return (int32_t)need;
}

static BigInt* place_record(void* at, int32_t n) {
  BigInt* r = static_cast<BigInt*>(at);
  r->words = reinterpret_cast<uint32_t*>(static_cast<char*>(at) + sizeof(BigInt));
  r->room = n > 0 ? n : 1;
#ifndef NDEBUG
  // Uninitialised by contract; a recognisable value shows readers that forgot.
  r->sign_len = 0x7EADBEEF;
#endif
  return r;
}

BigInt* big_temp_get(int32_t n) {
  if (temp_stack_capacity == 0 || temp_stack_count >= temp_stack_capacity) {
    int32_t cap = temp_stack_capacity + TEMP_STACK_STEP;
    // Growing may move the slot array, so slot pointers are taken only afterwards. The BigInt
    // records live in their own blocks and stay put.
    void* p = std::realloc(temp_stack_slots, sizeof(BigIntTempSlot) * (size_t)cap);
    if (!p) big_fatal("out of memory growing the stack of temporaries");
    temp_stack_slots = static_cast<BigIntTempSlot*>(p);
    temp_stack_capacity = cap;
  }

  int32_t need = big_temp_bytes(n);
  BigIntTempSlot* slot = &temp_stack_slots[temp_stack_count];
  void* at = nullptr;
  // With 1000 bytes lent and 200 needed, the first slot is {number, 800, 0, 200}; a further 300
  // gives {number, 500, 200, 500}.
  if (temp_stack_count > 0 && temp_stack_slots[temp_stack_count - 1].start >= 0 &&
      temp_stack_slots[temp_stack_count - 1].bytes_left >= need) {
    const BigIntTempSlot& prev = temp_stack_slots[temp_stack_count - 1];
    *slot = {prev.block, prev.bytes_left - need, prev.end, prev.end + need};
    at = static_cast<char*>(slot->block) + slot->start;
  } else {
    // Asked afresh: a set-up since the last number was taken changes the size.
    temp_carve_bytes = big_temp_carve_hooks.carve_bytes ? big_temp_carve_hooks.carve_bytes() : 0;
    if (need <= temp_carve_bytes && big_temp_carve_hooks.number_alloc) {
      int32_t have = 0;
      void* number = big_temp_carve_hooks.number_alloc(&have);
      if (!number) big_fatal("out of memory taking an FFT number for a temporary");
      // The bound every carved temporary relies on, checked in every build.
      if (need > have) big_fatal("a big-integer temporary does not fit the FFT number lent for it");
      *slot = {number, have - need, 0, need};
      at = number;
    }
  }
  if (!at) {
    at = std::malloc((size_t)need);
    if (!at) big_fatal("out of memory allocating a big-integer temporary");
    *slot = {at, 0, -1, 0};
  }
  ++temp_stack_count;
  return place_record(at, n);
}

void big_temp_release(int32_t count) {
  assert(count <= temp_stack_count);
  while (count-- > 0) {
    // A slot with start above 0 frees nothing: its bytes belong to the start 0 slot below it,
    // which is released later.
    BigIntTempSlot& slot = temp_stack_slots[--temp_stack_count];
    if (slot.start < 0)
      std::free(slot.block);
    else if (slot.start == 0 && big_temp_carve_hooks.number_free)
      big_temp_carve_hooks.number_free(slot.block);
  }
}

void big_release_caches() {
  // Runs while the slot array still exists, since release reads it.
  big_temp_release(temp_stack_count);
  std::free(temp_stack_slots);
  temp_stack_slots = nullptr;
  temp_stack_count = 0;
  temp_stack_capacity = 0;
  temp_carve_bytes = 0;
  for (int i = 0; i < temp_cache_count; ++i) temp_caches[i]();
}
