// The cache of decoded blocks: bounded in bytes, the least recently used
// out first.
#include "mount/entry_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

BlockCache::Block Bytes(size_t count, char c) { return std::make_shared<const std::string>(count, c); }

TEST(BlockCache, EvictsTheLeastRecentlyUsedPastItsBound) {
  BlockCache cache(300);
  cache.Put(1, 0, Bytes(100, 'a'));
  cache.Put(1, 1, Bytes(100, 'b'));
  cache.Put(2, 0, Bytes(100, 'c'));
  ASSERT_TRUE(cache.Get(1, 0));  // (1,0) is now the most recent
  cache.Put(2, 1, Bytes(100, 'd'));
  EXPECT_FALSE(cache.Get(1, 1)) << "the least recently used goes first";
  EXPECT_EQ(*cache.Get(1, 0), std::string(100, 'a'));
  EXPECT_EQ(*cache.Get(2, 0), std::string(100, 'c'));
  EXPECT_EQ(*cache.Get(2, 1), std::string(100, 'd'));
  EXPECT_EQ(cache.BytesHeld(), 300u);

  // A block put again replaces its bytes and is counted once.
  cache.Put(2, 1, Bytes(50, 'e'));
  EXPECT_EQ(*cache.Get(2, 1), std::string(50, 'e'));
  EXPECT_EQ(cache.BytesHeld(), 250u);

  // A block that alone passes the bound is kept until the next one comes:
  // a read always gets the block it made.
  cache.Put(3, 0, Bytes(1000, 'f'));
  EXPECT_TRUE(cache.Get(3, 0));
  EXPECT_EQ(cache.BytesHeld(), 1000u);
  cache.Put(3, 1, Bytes(10, 'g'));
  EXPECT_FALSE(cache.Get(3, 0));
  EXPECT_EQ(cache.BytesHeld(), 10u);
}

TEST(BlockCache, KeysByEntryAndBlock) {
  BlockCache cache(1 << 20);
  cache.Put(0, 1, Bytes(1, 'x'));
  cache.Put(1, 0, Bytes(1, 'y'));
  EXPECT_EQ(*cache.Get(0, 1), "x");
  EXPECT_EQ(*cache.Get(1, 0), "y");
  EXPECT_FALSE(cache.Get(0, 0));
  EXPECT_FALSE(cache.Get(1, 1));
}

}  // namespace
