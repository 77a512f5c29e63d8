/*
 * Builds the names of the files a run keeps beside its archive and recognises them again, by
 * string work on paths alone. RunFilePath places its name through BesidePath; IsRunFileName takes
 * a name apart from the right, since the prefix may itself hold dots.
 */
#include "pack/pack_files.h"

#include <cstdint>
#include <cstdio>

#include "platform/system_rules.h"

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of(system_rules::COMPONENT_BREAKS);
  if (slash == std::string::npos) return ".";
  // For "/a" the root itself is the folder; cutting before the separator would give an empty
  // string.
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

std::string BesidePath(const std::string& path, const std::string& name) {
  const size_t slash = path.find_last_of(system_rules::COMPONENT_BREAKS);
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}


bool ReadAtExactly(const InFile& file, int64_t offset, void* buffer, size_t count) {
  return file.ReadAt(offset, buffer, count) == static_cast<int64_t>(count);
}

std::string RunFilePath(const std::string& archive, unsigned long process, const std::string& kind) {
  const size_t slash = archive.find_last_of(system_rules::COMPONENT_BREAKS);
  std::string prefix = slash == std::string::npos ? archive : archive.substr(slash + 1);
  // A name of up to 64 bytes leaves room for the rest under any limit.
  if (prefix.size() > 64 || prefix.empty()) {
    // The hash depends on the name alone, so a later run for the same archive can rebuild this
    // path from a process id.
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : prefix) hash = (hash ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    prefix = std::string("qrnpack-") + hex;
  }
  return BesidePath(archive, prefix + "." + std::to_string(process) + ".qrnpack-" + kind);
}

bool IsRunFileName(const std::string& name, unsigned long* process) {
  static const std::string TAG = ".qrnpack-";
  const size_t tag = name.rfind(TAG);
  if (tag == std::string::npos) return false;
  const std::string kind = name.substr(tag + TAG.size());
  const bool scratch = kind.rfind("scratch", 0) == 0 && kind.size() > 7 &&
                       kind.find_first_not_of("0123456789", 7) == std::string::npos;
  if (kind != "tmp" && !scratch) return false;
  // In "a.qrn.123.qrnpack-tmp" the tag is at 9 and this dot at 5, leaving "123"; a tag at 0 would
  // make tag - 1 wrap.
  const size_t dot = tag == 0 ? std::string::npos : name.rfind('.', tag - 1);
  if (dot == std::string::npos || dot == 0) return false;
  const std::string digits = name.substr(dot + 1, tag - dot - 1);
  // Ten digits cannot overflow the 64-bit id; the later range check refuses values from 4294967296
  // up.
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  uint64_t id = 0;
  for (char c : digits) id = id * 10 + static_cast<uint64_t>(c - '0');
  if (id > 0xFFFFFFFFull) return false;
  *process = static_cast<unsigned long>(id);
  return true;
}
