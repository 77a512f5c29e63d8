/*
 * Sends each message to standard error or syslog, whichever a one-way flag selects, with one mutex
 * guarding the flag, the output and the keys already used.
 */
#include "mount/mount_log.h"

#include <syslog.h>
#include <unistd.h>

#include "qrn/qrn.hpp"

void MountLog::ToSyslog() {
  std::lock_guard guard(lock);
  if (!syslog) openlog("qrnmount", LOG_PID, LOG_USER);
  syslog = true;
}

void MountLog::Say(const std::string& line) {
  const std::string shown = qrn::PrintableName(line);
  std::lock_guard guard(lock);
  if (syslog) {
    ::syslog(LOG_WARNING, "%s", shown.c_str());
    return;
  }
  const std::string text = "qrnmount: " + shown + "\n";
  for (size_t done = 0; done < text.size();) {
    const ssize_t wrote = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
}

// The inner block ends before Say is called, because Say takes the same non-recursive mutex and
// would otherwise deadlock.
void MountLog::SayOnce(const std::string& key, const std::string& line) {
  {
    std::lock_guard guard(lock);
    if (!said.insert(key).second) return;
  }
  Say(line);
}
