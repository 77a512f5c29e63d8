// What a run and its decoder processes say to each other over their two
// pipes, the same on every platform. The run asks for one piece at a time;
// the decoder answers with a record for the decoder's set-up, one record per
// decoded block, and an end record that says how the stream ended and how
// many blocks it had. Every block carries a check of its samples. Anything
// else (a pipe that ends, a record that does not add up) is a broken
// decoder, never the end of a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/archive_format.h"
#include "platform/child_process.h"
#include "platform/read_ahead_file.h"

// Where a compressed piece lies and how it is described: a request.
struct PieceInfo {
  int64_t position = 0;
  uint32_t packedLength = 0;
  unsigned char header[archive_format::WAVE_HEADER_SIZE] = {};
};

namespace decoder_wire {

// The first thing the run sends a decoder: who started it and which handle
// of the decoder's reads the archive.
struct Hello {
  char magic[8] = {'q', 'r', 'n', 'd', 'e', 'c', 'H', '2'};
  uint64_t parentId = 0;  // the process id of the run
  uint64_t archive = 0;   // the descriptor or handle value in the decoder
};

// The decoder's answer to it, so that a program started with the switch
// that does not serve (and writes something else) is never read as one.
constexpr char GREETING[8] = {'q', 'r', 'n', 'd', 'e', 'c', 'D', '2'};

// Blocks pass the pipe in batches of this size: one system call and one
// switch between processes for many blocks instead of several for each.
// Each switch wakes the run's side and costs about what checking the batch
// does, so the batches are large (about 3 s of stereo audio).
constexpr size_t PIPE_BATCH = 512 * 1024;

// What each record begins with.
constexpr uint32_t OPEN_TAG = 0x314E504Fu;   // "OPN1"
constexpr uint32_t BLOCK_TAG = 0x314B4C42u;  // "BLK1"
constexpr uint32_t END_TAG = 0x31444E45u;    // "END1"

// The decoder's set-up for one piece, as a live Prepare would find it.
struct OpenRecord {
  uint32_t tag = 0;
  int32_t opened = 0;   // the decoder was set up
  int32_t reached = 0;  // the piece's position could be reached at all
  int32_t channels = 0;
  int32_t rate = 0;
  int32_t delay = 0;
};

// Before each block's samples (count per channel, left then right), and as
// the piece's last record.
struct BlockRecord {
  uint32_t tag = 0;
  int32_t count = 0;   // a block: 1 to MAX_SAMPLES; the end: the last result, 0 or -1
  uint32_t check = 0;  // a block: the check of its samples; the end: the blocks sent
};

constexpr int MAX_SAMPLES = 1152;

// A check of a block's samples, as both sides compute it.
uint32_t CheckSamples(const short* samples, size_t count);

// The decoder's side: records into the results pipe, in batches.
class RecordWriter {
 public:
  explicit RecordWriter(Channel channel);
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  bool PutOpen(int opened, int reached, int channels, int rate, int delay);
  // `decoded`: left samples from 0, right from MAX_SAMPLES.
  bool PutBlock(int32_t count, const short* decoded, int channels);
  bool PutEnd(int32_t result, uint32_t blocks);
  // Bytes as they are, past the records' rules (a test's broken decoder).
  bool PutRaw(const void* data, size_t size);
  bool Flush();

 private:
  Channel channel;
  std::unique_ptr<char[]> buffer;
  size_t used = 0;
};

// The run's side: records from the results pipe, each checked.
class RecordReader {
 public:
  explicit RecordReader(Channel channel);
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // Whether bytes already read from the pipe wait here.
  bool HasBuffered() const { return used < length; }
  bool Get(void* data, size_t size);

  bool GetOpen(OpenRecord* record);

  enum class Got { BLOCK, END, BROKEN };
  // The next record of a piece with `channels` channels. BLOCK: *count
  // samples per channel in `samples` (room for 2 x MAX_SAMPLES, left then
  // right). END: *count is the stream's last result, and the blocks add up.
  // BROKEN: anything else.
  Got GetBlock(int channels, int32_t* count, short* samples);

 private:
  // `count` samples into `samples`, and their check.
  bool ReadSamples(short* samples, size_t count, uint32_t* check);

  Channel channel;
  std::unique_ptr<short[]> storage;
  char* buffer;  // the storage's bytes
  size_t used = 0;
  size_t length = 0;
  uint32_t blocks = 0;  // of the piece being read
};

// Lets a test's decoder misbehave on purpose at a chosen block.
class DecoderTap {
 public:
  virtual ~DecoderTap() = default;
  // Before block `index` (from 0) of `piece` is sent. May write to `out`
  // itself, or end or stop the process.
  virtual void BeforeBlock(const PieceInfo& piece, int index, RecordWriter* out) = 0;
};

// The decoder's work: pieces asked for on `requests`, each decoded from
// `archive` as the walk would and answered on `out`, until the asking side
// goes away.
void ServePieces(ReadAheadFile* archive, Channel requests, RecordWriter* out, DecoderTap* tap);

}  // namespace decoder_wire
