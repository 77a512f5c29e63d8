// Decoded audio for the mount's reads. Audio is decoded by the library's
// sequential readers; their bytes go into a cache of fixed blocks, bounded
// in bytes and evicting the least recently used, so that a random read is
// served from it. A read that misses continues a reader that stands at or
// before the block it needs (a sequential reader streams this way: its
// reader waits at the block after the last one read) or starts one from
// the entry's start, caching every block it passes. A bound on the decodes
// under way at once keeps the worker processes to --threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "qrn/qrn.hpp"

class MountLog;

// Blocks of decoded bytes by (entry, block number), least recently used
// first out once the bytes held pass the capacity.
class BlockCache {
 public:
  using Block = std::shared_ptr<const std::string>;
  explicit BlockCache(size_t capacityBytes) : capacity(capacityBytes) {}
  Block Get(size_t entry, int64_t block);
  void Put(size_t entry, int64_t block, Block bytes);
  size_t BytesHeld() const;

 private:
  struct Key {
    size_t entry;
    int64_t block;
    bool operator==(const Key& other) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const {
      return std::hash<size_t>()(key.entry * 1000003u) ^ std::hash<int64_t>()(key.block);
    }
  };
  struct Item {
    Key key;
    Block bytes;
  };
  mutable std::mutex lock;
  size_t capacity;
  size_t held = 0;
  std::list<Item> order;  // most recently used first
  std::unordered_map<Key, std::list<Item>::iterator, KeyHash> where;
};

class EntryCache {
 public:
  static constexpr int64_t BLOCK = 1 << 20;

  EntryCache(const qrn::Archive* archive, qrn::ReadOptions options, size_t cacheBytes,
             int decodesAtOnce, MountLog* log);
  ~EntryCache();

  // A file of the entry was opened, or closed: readers are kept only while
  // one is open.
  void Opened(size_t entry);
  void Closed(size_t entry);
  // Files are read without opens: readers wait at their position whether
  // or not a file of the entry is open (still within the bounds on waiting
  // readers), so that a file read from start to end still streams.
  void ReadersWithoutOpens() { withoutOpens = true; }

  // Up to `size` bytes of the entry from `offset` into `buffer`, where the
  // entry shows `shownSize` bytes: the count given (0 at or past the end),
  // or -EIO when not one byte from `offset` can be given. A read that comes
  // to bytes that cannot be given ends short before them when `mayEndShort`
  // (the kernel takes a short read for the end of the file unless the file
  // is read without its cache), else it gives -EIO.
  int64_t Read(size_t entry, int64_t shownSize, int64_t offset, char* buffer, size_t size,
               bool mayEndShort);

  // Decodes the entry whole into the cache on a thread of its own, when it
  // is small beside the cache and a decode slot is free: the files after
  // one being read are ready when a reader comes to them (cat of a folder,
  // a player's list). Work ahead never waits for a slot or on an entry
  // being read; a job it cannot do is dropped.
  void DecodeAhead(size_t entry, int64_t shownSize);

 private:
  struct Parked {
    std::unique_ptr<qrn::EntryReader> reader;
    int64_t position = 0;  // the next byte it gives
    uint64_t id = 0;       // in the order readers were parked
  };
  struct EntryState {
    std::mutex lock;  // one decode of the entry at a time
    int opens = 0;
    std::vector<Parked> parked;
    // Where the bytes that can be given end (-1: not known to end early).
    int64_t failedAt = -1;
  };
  // The block, decoded (and cached) now; shorter than a whole block at the
  // end of the entry or where its bytes cannot be given; null when nothing
  // of it can.
  // `ahead`: for DecodeAhead (nothing if the entry or every slot is busy).
  BlockCache::Block Produce(size_t entry, int64_t block, int64_t shownSize, bool ahead);
  void ServeAhead();
  void Failed(EntryState* state, size_t entry, int64_t at, const std::string& why);
  // A reader waits at its position for the next read of its entry (whose
  // lock the caller holds). Each holds decoded bytes ahead of its position
  // (and a worker), so only a few wait in all: past the bound the one that
  // waited longest goes.
  void Park(EntryState* state, size_t entry, Parked reader);
  // Readers taken out of an entry's waiting ones are no longer counted.
  void Unpark(uint64_t id);

  const qrn::Archive* archive;
  qrn::ReadOptions options;
  BlockCache cache;
  std::counting_semaphore<64> decodes;
  MountLog* log;
  std::unique_ptr<EntryState[]> states;
  size_t stateCount;

  const size_t parkedLimit;
  std::mutex parkedLock;
  uint64_t nextParkedId = 1;
  std::list<std::pair<size_t, uint64_t>> parkedOrder;  // (entry, id), longest waiting first

  struct AheadJob {
    size_t entry = 0;
    int64_t shownSize = 0;
  };
  const int64_t aheadLimit;  // entries larger than this are not decoded ahead
  const int aheadThreadCount;
  std::mutex aheadLock;
  std::condition_variable aheadWake;
  std::deque<AheadJob> aheadJobs;
  std::vector<std::thread> aheadThreads;
  bool stopping = false;
  std::atomic<bool> withoutOpens{false};
};
