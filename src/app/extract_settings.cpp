#include "app/extract_settings.h"

qrn::ExtractSettings ExtractSettingsFrom(const Options& options) {
  qrn::ExtractSettings result;
  result.include = options.include;
  result.exclude = options.exclude;
  result.skipExisting = options.skipExisting;
  result.keepMp3 = options.keepMp3;
  result.exactLength = options.exactLength;
  result.threads = options.threads;
  // Both front ends serve as their own workers (qrn::ServeAsWorker).
  result.workers = qrn::Workers::OwnProgram();
  return result;
}
