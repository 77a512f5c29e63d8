/*
 * Backs each InputFile with one memfd that Set refills, so the path built in the constructor stays
 * the same across inputs.
 */
#include "fuzz_common.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qrn_fuzz {

InputFile::InputFile() {
  fd_ = memfd_create("qrn-fuzz-input", 0);
  if (fd_ < 0) Fail("memfd_create failed");
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

InputFile::~InputFile() {
  if (fd_ >= 0) close(fd_);
}

void InputFile::Set(const uint8_t* data, size_t size) {
  // Without this, a shorter input would keep the tail of a longer one before it.
  if (ftruncate(fd_, 0) != 0) Fail("ftruncate failed");
  size_t done = 0;
  while (done < size) {
    // pwrite may take fewer bytes than asked; the loop goes on from done.
    ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) Fail("pwrite failed");
    done += static_cast<size_t>(n);
  }
}

void Fail(const std::string& message) {
  std::fprintf(stderr, "fuzz check failed: %s\n", message.c_str());
  std::abort();
}

}  // namespace qrn_fuzz
