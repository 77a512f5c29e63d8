// Holder of one stored 44-byte WAV header: loads it, checks it and answers
// the sample rate and sample width the restore needs.
#pragma once

#include <cstdint>

class HeaderTemplate {
 public:
  virtual ~HeaderTemplate() {}
  virtual void Load(const unsigned char* bytes, uint32_t length) = 0;
  virtual bool IsValid() const = 0;
  virtual int32_t FormatCode() const = 0;
};

class WaveHeaderTemplate : public HeaderTemplate {
 public:
  static constexpr int SIZE = 44;

  WaveHeaderTemplate() = default;
  ~WaveHeaderTemplate() override {}

  // Copies at most 44 bytes; a null pointer leaves the copy as it is.
  void Load(const unsigned char* bytes, uint32_t length) override;
  bool IsValid() const override;
  // Why the header is not valid, in words ("" when it is).
  const char* Problem() const;
  int32_t FormatCode() const override;
  int32_t SampleRate() const;
  int32_t BitsPerSample() const;
  int32_t FileSize() const;
  // The sample frames the original file held: its data size over its block
  // align, or -1 when either is 0.
  int64_t OriginalFrames() const;

 private:
  unsigned char header[SIZE] = {};
};
