// What the POSIX and the Win32 child processes share.
#include "platform/child_process.h"

#include <cstdlib>
#include <mutex>
#include <set>

int WorkerSilenceLimitMs() {
  static const int limit = [] {
    constexpr long DEFAULT_MS = 10000;
    const char* text = std::getenv("QRN_WORKER_TIMEOUT_MS");
    if (text == nullptr || *text == '\0') return static_cast<int>(DEFAULT_MS);
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // A value that is no count of milliseconds leaves the default.
    if (*end != '\0' || value <= 0 || value > 24L * 3600 * 1000) return static_cast<int>(DEFAULT_MS);
    return static_cast<int>(value);
  }();
  return limit;
}

namespace {

std::mutex g_listMutex;  // taken before a child's own mutex, never after
std::set<ChildProcess*> g_children;
bool g_allKilled = false;

}  // namespace

void ChildProcess::KillAll() {
  std::lock_guard<std::mutex> lock(g_listMutex);
  g_allKilled = true;
  for (ChildProcess* child : g_children) child->Kill();
}

bool ChildProcess::Enlist(ChildProcess* child) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  g_children.insert(child);
  return !g_allKilled;
}

void ChildProcess::Discharge(ChildProcess* child) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  g_children.erase(child);
}
