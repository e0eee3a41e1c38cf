/*
 * Checks the scaler's pools, rings, buffer eviction and character cache through their public
 * calls, judging results by returned codes, handles and free-byte counts. The Pools fixture resets
 * the global pool state and owns the memory it lends; Cache builds on it by funding pool 0 before
 * entering the cache. A block can be withdrawn only when wholly free, so a successful withdrawal
 * at the end of a test also proves that frees merged completely. The two random tests use fixed
 * seeds, so a failing step can be reproduced.
 */
#include "overlays/laser/cgif/mem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "overlays/laser/cgif/cache.h"

namespace cgif {
namespace {

class Pools : public ::testing::Test {
 protected:
  // Pool state is global, so it is reset here; otherwise blocks lent by the previous test, whose
  // storage is gone, would still be funded.
  void SetUp() override { MEMinit(); }
  // Growing blocks_ moves the inner vectors but not their heap buffers, so pointers already lent
  // to the pool stay valid.
  uint16_t Fund(int pool, uint32_t size) {
    blocks_.emplace_back(size);
    uint16_t slot = 0;
    EXPECT_EQ(MEMfund(pool, blocks_.back().data(), size, &slot), 0);
    return slot;
  }
  std::vector<std::vector<uint8_t>> blocks_;
};

// Eight fundings fill slots 1 to 8, so a ninth is refused. Slots 0 and 9 lie on either side of
// that range. After one withdrawal a single slot is open, which is why the next funding must
// return that same number.
TEST_F(Pools, FundingLimitsAndWithdrawal) {
  uint8_t b[64];
  uint16_t slot;
  EXPECT_EQ(MEMfund(2, b, sizeof b, &slot), kErrBadPool);
  blocks_.reserve(9);
  for (int i = 0; i < 8; ++i) Fund(i % 2, 256);
  EXPECT_EQ(MEMfund(0, b, sizeof b, &slot), kErrNoSlot);
  EXPECT_EQ(MEMwithdraw(0), kErrBadSlot);
  EXPECT_EQ(MEMwithdraw(9), kErrBadSlot);
  mhandle h = MEMalloc(0, 10);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(MEMwithdraw(HandleBlock(h)), kErrBlockBusy);
  MEMfree(0, h);
  EXPECT_EQ(MEMwithdraw(HandleBlock(h)), 0);
  EXPECT_EQ(MEMwithdraw(HandleBlock(h)), kErrBadSlot);
  EXPECT_EQ(MEMfund(0, b, sizeof b, &slot), 0);
  EXPECT_EQ(slot, HandleBlock(h));
}

// A request costs its size plus a 4-byte size word, and splitting needs 64 bytes to spare. In the
// split case the block taken starts at 200 - 104 = 96, so its handle's offset is 100, just past
// the size word.
TEST_F(Pools, SplitsOnlyWithEnoughToSpare) {
  Fund(1, 200);
  mhandle whole = MEMalloc(1, 150);  // 154 needed, 46 spare: whole block
  ASSERT_NE(whole, 0u);
  EXPECT_EQ(MEMfree_bytes(1), 0u);
  EXPECT_EQ(MEMalloc(1, 1), 0u);
  MEMfree(1, whole);
  EXPECT_EQ(MEMfree_bytes(1), 200u);
  mhandle part = MEMalloc(1, 100);  // 104 needed, 96 spare: split, upper end given out
  EXPECT_EQ(part & 0xFFFF, 96u + 4u);
  EXPECT_EQ(MEMfree_bytes(1), 96u);
}

TEST_F(Pools, AdjacentFreesMergeInEitherOrder) {
  for (int order = 0; order < 2; ++order) {
    // The pools must forget the old block before clear() releases its storage.
    MEMinit();
    blocks_.clear();
    uint16_t slot = Fund(0, 1000);
    mhandle a = MEMalloc(0, 100), b = MEMalloc(0, 100), c = MEMalloc(0, 100);
    ASSERT_TRUE(a && b && c);
    MEMfree(0, order ? a : b);
    MEMfree(0, order ? b : a);
    MEMfree(0, c);
    EXPECT_EQ(MEMfree_bytes(0), 1000u);
    EXPECT_EQ(MEMwithdraw(slot), 0) << "order " << order;  // one free block again
  }
}

// The test copies the bytes itself and then overwrites the old storage with 0xEE, so a handle
// still resolving to the old address would not read the string. The later free and withdrawal show
// that the pool's own links also work at the new address.
TEST_F(Pools, HandlesSurviveMovingABlock) {
  uint16_t slot = Fund(1, 512);
  mhandle h = MEMalloc(1, 32);
  std::memcpy(MEMptr(h), "outline", 8);
  std::vector<uint8_t> moved = blocks_.back();
  blocks_.back().assign(512, 0xEE);
  EXPECT_EQ(MEMmove_block(slot, moved.data()), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(MEMptr(h)), "outline");
  EXPECT_EQ(MEMmove_block(7, moved.data()), kErrBadSlot);
  MEMfree(1, h);
  EXPECT_EQ(MEMwithdraw(slot), 0);
}

// dll_after needs no prepared node: a and b go in without dll_null. A removed node is left linked
// to itself.
TEST_F(Pools, RingsLinkAndUnlink) {
  Fund(1, 256);
  mhandle s = MEMalloc(1, 8), a = MEMalloc(1, 8), b = MEMalloc(1, 8);
  dll_null(s);
  EXPECT_TRUE(dll_empty(s));
  dll_after(s, a);
  dll_after(s, b);  // s b a
  EXPECT_EQ(dll_next(s), b);
  EXPECT_EQ(dll_next(b), a);
  EXPECT_EQ(dll_prev(s), a);
  dll_remove(b);
  EXPECT_EQ(dll_next(s), a);
  EXPECT_EQ(dll_next(b), b);
  dll_remove(a);
  EXPECT_TRUE(dll_empty(s));
}

TEST_F(Pools, RandomUseKeepsBlocksApartAndMergesBack) {
  uint16_t a = Fund(0, 4000), b = Fund(0, 9000), c = Fund(0, 700);
  std::mt19937 rng(7);  // seeded: the same sequence every run
  struct Live {
    mhandle h;
    uint32_t size;
    uint8_t fill;
  };
  std::vector<Live> live;
  uint32_t taken = 0;
  for (int step = 0; step < 4000; ++step) {
    // Two steps in three allocate, which drives the pool towards full so that failed requests
    // occur too.
    if (live.empty() || rng() % 3 != 0) {
      uint32_t size = 1 + rng() % 300;
      mhandle h = MEMalloc(0, size);
      if (h == 0) continue;
      uint8_t fill = uint8_t(rng());
      std::memset(MEMptr(h), fill, size);
      // The word just before the handle holds the whole block's size, including that word and any
      // remainder too small to split off. Hence it can exceed size + 4, and it is what the
      // free-byte count must be balanced against.
      uint32_t block = MEMget32(h - 4, 0);
      EXPECT_GE(block, size + 4);
      taken += block;
      live.push_back({h, size, fill});
    } else {
      size_t i = rng() % live.size();
      const Live& l = live[i];
      for (uint32_t k = 0; k < l.size; ++k) ASSERT_EQ(MEMptr(l.h)[k], l.fill) << step;
      // The size word has to be read before MEMfree, because the block belongs to the pool
      // afterwards.
      taken -= MEMget32(l.h - 4, 0);
      MEMfree(0, l.h);
      live.erase(live.begin() + long(i));
    }
    ASSERT_EQ(MEMfree_bytes(0), MEMfunded_bytes(0) - taken) << step;
  }
  for (const Live& l : live) MEMfree(0, l.h);
  EXPECT_EQ(MEMwithdraw(a), 0);
  EXPECT_EQ(MEMwithdraw(b), 0);
  EXPECT_EQ(MEMwithdraw(c), 0);
}

int evictions = 0;
mhandle evictable = 0;
// Gives up its one bucket and clears the handle, so the next call returns false and ends
// BUFalloc's retries. The state is global because the hook is a plain function pointer.
bool EvictOne() {
  if (evictable == 0) return false;
  ++evictions;
  BUFfree(evictable);
  evictable = 0;
  return true;
}

// The first request takes 204 of 300 bytes and leaves 96, so the second fits only after the hook
// frees the first and the pieces merge.
TEST_F(Pools, BufferPoolEvictsBucketsWhenFull) {
  Fund(1, 300);
  BUFset_evict(EvictOne);
  evictions = 0;
  evictable = BUFalloc(200);
  ASSERT_NE(evictable, 0u);
  EXPECT_NE(BUFalloc(200), 0u);
  EXPECT_EQ(evictions, 1);
  EXPECT_EQ(BUFalloc(200), 0u);  // nothing left to evict
  BUFset_evict(nullptr);
}

// ---- character cache ----

class Cache : public Pools {
 protected:
  // Order matters: entering the cache takes memory from pool 0, so the pools must be reset and a
  // block funded first.
  void SetUp() override {
    Pools::SetUp();
    slot_ = Fund(0, 8000);
    CACset_max_char_size(512);
    ASSERT_EQ(CACinit(), 0);
  }
  void TearDown() override {
    CACexit();
    EXPECT_EQ(MEMfree_bytes(0), MEMfunded_bytes(0));  // nothing leaked
    // A test may have withdrawn slot_ itself, in which case there is nothing left to withdraw.
    if (MEMslot_pool(slot_) >= 0) {
      EXPECT_EQ(MEMwithdraw(slot_), 0);  // and all merged back
    }
  }
  static void Ctx(uint8_t ctx[48], uint8_t face) {
    std::memset(ctx, 0, 48);
    ctx[0] = face;
  }
  // a bitmap record of rows x row_bytes, inserted under code
  mhandle Insert(uint16_t code, uint16_t row_bytes, uint16_t rows) {
    // CHARalloc may evict other characters here, so handles from earlier inserts may no longer be
    // valid.
    mhandle h = CHARalloc(chr::kBits + uint32_t(row_bytes) * rows);
    if (h == 0) return 0;
    MEMset16(h, chr::kRowBytes, row_bytes);
    MEMset16(h, chr::kRows, rows);
    EXPECT_EQ(CACinsert(h, code), 0);
    return h;
  }
  uint16_t slot_ = 0;
};

TEST_F(Cache, HitReturnsTheSameRecordPerFont) {
  uint8_t a[48], b[48];
  Ctx(a, 1);
  Ctx(b, 2);
  EXPECT_EQ(CACinit(), kErrCacheEntered);
  ASSERT_EQ(CACfont(a), 0);
  EXPECT_EQ(CACaccess('A'), nullptr);
  mhandle h = Insert('A', 2, 10);
  EXPECT_EQ(CACaccess('A'), MEMptr(h));
  ASSERT_EQ(CACfont(b), 0);
  EXPECT_EQ(CACaccess('A'), nullptr);
  ASSERT_EQ(CACfont(a), 0);
  EXPECT_EQ(CACaccess('A'), MEMptr(h));
  EXPECT_EQ(CACaccess(300), nullptr);
}

// Had a's empty entry stayed, the second count would be lower by another kFontEntrySize + 4.
TEST_F(Cache, EmptyFontIsFreedWhenAnotherIsSelected) {
  uint8_t a[48], b[48];
  Ctx(a, 1);
  Ctx(b, 2);
  uint32_t before = MEMfree_bytes(0);
  ASSERT_EQ(CACfont(a), 0);
  EXPECT_EQ(MEMfree_bytes(0), before - kFontEntrySize - 4);
  ASSERT_EQ(CACfont(b), 0);
  EXPECT_EQ(MEMfree_bytes(0), before - kFontEntrySize - 4);  // a's entry went back
}

// The pool has ample room for 'i', so 'W' goes because it is oversized, not because space ran out.
TEST_F(Cache, OversizedCharacterLastsUntilTheNextAllocation) {
  uint8_t a[48];
  Ctx(a, 1);
  ASSERT_EQ(CACfont(a), 0);
  mhandle big = Insert('W', 20, 30);  // 600 bytes > 512
  EXPECT_EQ(CACaccess('W'), MEMptr(big));
  Insert('i', 1, 10);
  EXPECT_EQ(CACaccess('W'), nullptr);
  EXPECT_NE(CACaccess('i'), nullptr);
}

// With 0 touched, 1 is the oldest. The loop stops once 1 is gone; 2, the next oldest, must still
// be there, since one eviction makes room for one record of equal size. Six plus twenty records
// would need about 14000 of the 8000 bytes, so the bound of 20 is enough to force an eviction.
TEST_F(Cache, LeastRecentlyUsedCharacterIsEvictedFirst) {
  uint8_t a[48], b[48];
  Ctx(a, 1);
  Ctx(b, 2);
  ASSERT_EQ(CACfont(a), 0);
  for (uint16_t c = 0; c < 6; ++c) ASSERT_NE(Insert(c, 25, 20), 0u);  // 538 bytes each
  ASSERT_EQ(CACfont(b), 0);  // touch flags set
  ASSERT_EQ(CACfont(a), 0);
  ASSERT_NE(CACaccess(0), nullptr);  // 0 becomes most recent
  // fill the pool until something must go
  int made = 0;
  while (CAChandle(1) != 0 && made < 20) {  // looking must not touch it
    Insert(uint16_t(100 + made), 25, 20);
    ++made;
  }
  EXPECT_LT(made, 20);
  EXPECT_NE(CAChandle(0), 0u);  // recently used survived the first eviction
  EXPECT_NE(CAChandle(2), 0u);
}

TEST_F(Cache, PurgeAndDefundDropCharacters) {
  uint8_t a[48];
  Ctx(a, 1);
  ASSERT_EQ(CACfont(a), 0);
  Insert('x', 1, 8);
  uint32_t with = MEMfree_bytes(0);
  EXPECT_EQ(CACpurge(a), 0);
  EXPECT_GT(MEMfree_bytes(0), with);
  ASSERT_EQ(CACfont(a), 0);
  Insert('y', 1, 8);
  // Funded before the first block leaves, so that the final CACinit has memory to enter the cache
  // again.
  uint16_t second = Fund(0, 3000);
  // the sentinels lie in the first block: withdrawing it empties and leaves the cache
  EXPECT_FALSE(CACdefund(second));
  EXPECT_NE(CACaccess('y'), nullptr);
  EXPECT_TRUE(CACdefund(slot_));
  EXPECT_FALSE(CACentered());
  EXPECT_EQ(MEMwithdraw(slot_), 0);
  EXPECT_EQ(CACinit(), 0);
}

// Mixes font selection, purges and inserts in an 8000-byte pool; TearDown then finds leaked
// records or unmerged blocks.
TEST_F(Cache, RandomUseUnderPressureLosesNothing) {
  std::mt19937 rng(11);
  uint8_t ctx[4][48];
  for (int f = 0; f < 4; ++f) Ctx(ctx[f], uint8_t(f + 1));
  for (int step = 0; step < 3000; ++step) {
    int f = int(rng() % 4);
    switch (rng() % 8) {
      case 0:
        ASSERT_EQ(CACfont(ctx[f]), 0);
        break;
      case 1:
        CACpurge(ctx[f]);
        break;
      default: {
        uint16_t code = uint16_t(rng() % 300);
        if (CACaccess(code) != nullptr) break;
        // a made character is inserted unless its record found no room
        mhandle h = CHARalloc(chr::kBits + rng() % 700);
        if (h == 0) break;
        MEMset16(h, chr::kRowBytes, uint16_t(1 + rng() % 30));
        MEMset16(h, chr::kRows, uint16_t(1 + rng() % 30));
        if (CACinsert(h, code) != 0) {
          // A refused record still belongs to the caller and would leak without this; after a
          // successful insert the cache owns it.
          CHARfree(h);
          break;
        }
        if (code < kCacheCodes) {
          EXPECT_EQ(CAChandle(code), h) << step;
        }
      }
    }
  }
}

}  // namespace
}  // namespace cgif
