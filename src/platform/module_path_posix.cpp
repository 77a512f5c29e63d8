#include "platform/module_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

namespace {

std::string RealPath(const char* path) {
  if (path == nullptr || *path == '\0') return std::string();
  std::unique_ptr<char, decltype(&free)> real(realpath(path, nullptr), &free);
  return real ? std::string(real.get()) : std::string();
}

}  // namespace

std::string FolderOfCodeAt(const void* address) {
  Dl_info info{};
  std::string path;
  if (dladdr(address, &info) != 0) path = RealPath(info.dli_fname);
  // Code linked into the program itself may be named as the program was
  // started (a bare name found on PATH): the kernel knows it for sure.
  if (path.empty()) path = RealPath("/proc/self/exe");
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}
