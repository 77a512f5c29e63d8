// Where the mount's messages go: standard error while the program is in
// the foreground, syslog ("qrnmount") once it serves in the background.
// A message about one thing (an entry, the archive) is said once.
#pragma once

#include <mutex>
#include <set>
#include <string>

class MountLog {
 public:
  // From now on, to syslog.
  void ToSyslog();
  void Say(const std::string& line);
  // Says `line` unless something was said under `key` before.
  void SayOnce(const std::string& key, const std::string& line);

 private:
  std::mutex lock;
  bool syslog = false;
  std::set<std::string> said;
};
