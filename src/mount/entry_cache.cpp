#include "mount/entry_cache.h"

#include <algorithm>
#include <cstring>

#include "mount/mount_log.h"

BlockCache::Block BlockCache::Get(size_t entry, int64_t block) {
  std::lock_guard guard(lock);
  const auto found = where.find(Key{entry, block});
  if (found == where.end()) return nullptr;
  order.splice(order.begin(), order, found->second);
  return found->second->bytes;
}

void BlockCache::Put(size_t entry, int64_t block, Block bytes) {
  std::lock_guard guard(lock);
  const Key key{entry, block};
  const auto found = where.find(key);
  if (found != where.end()) {
    held -= found->second->bytes->size();
    order.erase(found->second);
    where.erase(found);
  }
  held += bytes->size();
  order.push_front(Item{key, std::move(bytes)});
  where[key] = order.begin();
  while (held > capacity && order.size() > 1) {
    held -= order.back().bytes->size();
    where.erase(order.back().key);
    order.pop_back();
  }
}

size_t BlockCache::BytesHeld() const {
  std::lock_guard guard(lock);
  return held;
}

namespace {

// What one reader holds besides the cache: the decoded bytes its producer
// keeps ahead of it (the library bounds them at 2 MiB) and the block it
// fills.
constexpr size_t READER_BYTES = 3u << 20;

// The bytes left for blocks when the readers that may be at work or
// waiting are counted against the bound: the cache's bound covers every
// decoded byte the mount holds. Never less than a quarter of it.
size_t BlockBudget(size_t cacheBytes, size_t readers) {
  const size_t held = readers * READER_BYTES;
  return held + cacheBytes / 4 > cacheBytes ? cacheBytes / 4 : cacheBytes - held;
}

size_t ParkedLimit(int decodesAtOnce) { return static_cast<size_t>(std::clamp(decodesAtOnce, 4, 8)); }

}  // namespace

EntryCache::EntryCache(const qrn::Archive* archive, qrn::ReadOptions options, size_t cacheBytes,
                       int decodesAtOnce, MountLog* log)
    : archive(archive),
      options(options),
      cache(BlockBudget(cacheBytes, ParkedLimit(decodesAtOnce) + static_cast<size_t>(std::clamp(decodesAtOnce, 1, 64)))),
      decodes(std::clamp(decodesAtOnce, 1, 64)),
      log(log),
      states(new EntryState[archive->Entries().size()]),
      stateCount(archive->Entries().size()),
      parkedLimit(ParkedLimit(decodesAtOnce)),
      aheadLimit(static_cast<int64_t>(cacheBytes / 16)),
      aheadThreadCount(std::clamp(decodesAtOnce - 1, 1, 63)) {}

EntryCache::~EntryCache() {
  {
    std::lock_guard guard(aheadLock);
    stopping = true;
  }
  aheadWake.notify_all();
  for (std::thread& t : aheadThreads) t.join();
}

void EntryCache::DecodeAhead(size_t entry, int64_t shownSize) {
  if (entry >= stateCount || shownSize <= 0 || shownSize > aheadLimit || cache.Get(entry, 0)) return;
  std::lock_guard guard(aheadLock);
  if (stopping || aheadJobs.size() >= 64) return;
  // Threads are started with the first job: after the program has become
  // the background process that serves the mount.
  if (aheadThreads.empty()) {
    for (int i = 0; i < aheadThreadCount; ++i) aheadThreads.emplace_back([this] { ServeAhead(); });
  }
  aheadJobs.push_back({entry, shownSize});
  aheadWake.notify_one();
}

void EntryCache::ServeAhead() {
  for (;;) {
    AheadJob job;
    {
      std::unique_lock guard(aheadLock);
      aheadWake.wait(guard, [this] { return stopping || !aheadJobs.empty(); });
      if (stopping) return;
      job = aheadJobs.front();
      aheadJobs.pop_front();
    }
    Produce(job.entry, (job.shownSize - 1) / BLOCK, job.shownSize, true);
  }
}

void EntryCache::Opened(size_t entry) {
  if (entry >= stateCount) return;
  std::lock_guard guard(states[entry].lock);
  ++states[entry].opens;
}

void EntryCache::Closed(size_t entry) {
  if (entry >= stateCount) return;
  EntryState& state = states[entry];
  std::vector<Parked> dropped;
  {
    std::lock_guard guard(state.lock);
    if (--state.opens <= 0) {
      state.opens = 0;
      dropped.swap(state.parked);
    }
    for (const Parked& parked : dropped) Unpark(parked.id);
  }
  // The readers end (and give back their workers) outside the lock.
}

void EntryCache::Park(EntryState* state, size_t entry, Parked reader) {
  std::vector<Parked> gone;  // ended after the locks are let go
  // At most two wait per entry: the newest.
  if (state->parked.size() >= 2) {
    Unpark(state->parked.front().id);
    gone.push_back(std::move(state->parked.front()));
    state->parked.erase(state->parked.begin());
  }
  std::unique_lock guard(parkedLock);
  reader.id = nextParkedId++;
  parkedOrder.emplace_back(entry, reader.id);
  state->parked.push_back(std::move(reader));
  // Past the bound, the reader that waited longest goes; one of another
  // entry only when that entry's lock is free (a read holding it is using
  // its readers, and two entries' locks are never waited for together).
  for (auto it = parkedOrder.begin(); parkedOrder.size() > parkedLimit && it != parkedOrder.end();) {
    const auto [victimEntry, id] = *it;
    EntryState& victim = states[victimEntry];
    std::unique_lock victimGuard(victim.lock, std::defer_lock);
    if (&victim != state && !victimGuard.try_lock()) {
      ++it;
      continue;
    }
    it = parkedOrder.erase(it);
    for (auto p = victim.parked.begin(); p != victim.parked.end(); ++p) {
      if (p->id == id) {
        gone.push_back(std::move(*p));
        victim.parked.erase(p);
        break;
      }
    }
  }
}

void EntryCache::Unpark(uint64_t id) {
  std::lock_guard guard(parkedLock);
  for (auto it = parkedOrder.begin(); it != parkedOrder.end(); ++it) {
    if (it->second == id) {
      parkedOrder.erase(it);
      return;
    }
  }
}

void EntryCache::Failed(EntryState* state, size_t entry, int64_t at, const std::string& why) {
  if (state->failedAt < 0 || at < state->failedAt) state->failedAt = at;
  log->SayOnce("entry " + std::to_string(entry),
               archive->OutputName(entry, options) + ": only the first " + std::to_string(at) +
                   " bytes can be read (" + why + "); reads past them give EIO");
}

namespace {

// A decode slot, given back when it goes out of scope.
class DecodeSlot {
 public:
  explicit DecodeSlot(std::counting_semaphore<64>* slots) : slots(slots) {}
  ~DecodeSlot() {
    if (held) slots->release();
  }
  void Take() {
    slots->acquire();
    held = true;
  }
  bool TryTake() { return held = slots->try_acquire(); }

 private:
  std::counting_semaphore<64>* slots;
  bool held = false;
};

}  // namespace

BlockCache::Block EntryCache::Produce(size_t entry, int64_t block, int64_t shownSize, bool ahead) {
  EntryState& state = states[entry];
  DecodeSlot slot(&decodes);
  std::unique_lock guard(state.lock, std::defer_lock);
  if (ahead) {
    // Work ahead takes only what no read is using: an entry being read, or
    // a decode slot that is taken, is left alone.
    if (!guard.try_lock() || cache.Get(entry, 0) || !slot.TryTake()) return nullptr;
  } else {
    guard.lock();
  }
  // Another read may have made it while this one waited.
  if (BlockCache::Block made = cache.Get(entry, block)) return made;
  const int64_t start = block * BLOCK;
  if (state.failedAt >= 0 && start >= state.failedAt) return nullptr;

  // The reader standing nearest before the block, or a new one.
  Parked use;
  auto best = state.parked.end();
  for (auto it = state.parked.begin(); it != state.parked.end(); ++it) {
    if (it->position <= start && (best == state.parked.end() || it->position > best->position)) best = it;
  }
  if (best != state.parked.end()) {
    use = std::move(*best);
    state.parked.erase(best);
    Unpark(use.id);
  } else {
    qrn::Status status;
    use.reader = archive->OpenEntry(entry, options, &status);
    use.position = 0;
    if (!use.reader) {
      Failed(&state, entry, 0, status.message);
      return nullptr;
    }
  }

  if (!ahead) slot.Take();
  BlockCache::Block wanted;
  bool ended = false;
  while (!ended && use.position <= start) {
    // One whole block from the reader's position (blocks start at
    // multiples of BLOCK, and so does every reader's position here).
    auto bytes = std::make_shared<std::string>();
    const int64_t blockEnd = std::min(use.position + BLOCK, shownSize);
    const size_t want = static_cast<size_t>(std::max<int64_t>(blockEnd - use.position, 0));
    bytes->resize(want);
    size_t got = 0;
    std::string why;
    while (got < want) {
      const int64_t n = use.reader->Read(bytes->data() + got, want - got);
      if (n < 0) {
        why = use.reader->Error().message;
        break;
      }
      if (n == 0) {
        why = "it decodes to fewer bytes than its size";
        break;
      }
      got += static_cast<size_t>(n);
    }
    bytes->resize(got);
    const int64_t blockNumber = use.position / BLOCK;
    if (got < want) {
      Failed(&state, entry, use.position + static_cast<int64_t>(got), why);
      ended = true;
    }
    use.position += static_cast<int64_t>(got);
    if (use.position >= shownSize) ended = true;
    if (got > 0 || blockNumber == block) {
      cache.Put(entry, blockNumber, bytes);
      if (blockNumber == block) wanted = bytes;
    }
  }
  if (!ended && (state.opens > 0 || withoutOpens) && !ahead) {
    // At most a few readers wait per entry: the newest stay.
    Park(&state, entry, std::move(use));
  }
  if (wanted && wanted->empty()) return nullptr;
  return wanted;
}

int64_t EntryCache::Read(size_t entry, int64_t shownSize, int64_t offset, char* buffer, size_t size,
                         bool mayEndShort) {
  if (entry >= stateCount || offset < 0) return -EIO;
  if (offset >= shownSize) return 0;
  const int64_t end = std::min(shownSize, offset + static_cast<int64_t>(size));
  int64_t given = 0;
  for (int64_t at = offset; at < end;) {
    const int64_t block = at / BLOCK;
    BlockCache::Block bytes = cache.Get(entry, block);
    if (!bytes) bytes = Produce(entry, block, shownSize, false);
    const int64_t inBlock = at - block * BLOCK;
    const int64_t available = bytes ? static_cast<int64_t>(bytes->size()) - inBlock : 0;
    if (available <= 0) break;
    const int64_t take = std::min(available, end - at);
    std::memcpy(buffer + given, bytes->data() + inBlock, static_cast<size_t>(take));
    given += take;
    at += take;
    // A block shorter than a whole one ends the bytes that can be given.
    if (at < end && inBlock + take == static_cast<int64_t>(bytes->size()) &&
        static_cast<int64_t>(bytes->size()) < BLOCK) {
      break;
    }
  }
  if (offset + given < end && (given == 0 || !mayEndShort)) return -EIO;
  return given;
}
