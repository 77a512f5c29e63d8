#include "pack/pack_names.h"

#include <cctype>

namespace {

// Windows opens a device, not a file, for these names, with or without an
// extension and in any case.
bool IsDeviceName(const std::string& component) {
  std::string stem = component.substr(0, component.find('.'));
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::string RefusedComponent(const std::string& component) {
  if (component.empty()) return "it has an empty component";
  if (component == "." || component == "..") return "it has a '" + component + "' component";
  for (unsigned char c : component) {
    if (c < 32 || c == 127) return "it holds a control character";
    switch (c) {
      case '\\':
        return "it holds a backslash, which the archive takes for a separator";
      case '<': case '>': case ':': case '"': case '/': case '|': case '?': case '*':
        return std::string("it holds '") + static_cast<char>(c) + "', which Windows does not allow";
      default:
        break;
    }
  }
  const char lastChar = component.back();
  if (lastChar == '.' || lastChar == ' ') {
    return lastChar == '.' ? "it ends in a dot, which Windows drops" : "it ends in a blank, which Windows drops";
  }
  if (IsDeviceName(component)) return "'" + component + "' is a device name on Windows";
  return "";
}

std::string RefusedName(const std::string& name) {
  if (name.empty()) return "it is empty";
  if (name.size() > MAX_STORED_NAME) {
    return "it is " + std::to_string(name.size()) + " bytes long; qrndec writes names of at most " +
           std::to_string(MAX_STORED_NAME);
  }
  size_t begin = 0;
  for (;;) {
    const size_t end = name.find('\\', begin);
    const std::string reason =
        RefusedComponent(name.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (!reason.empty()) return reason;
    if (end == std::string::npos) return "";
    begin = end + 1;
  }
}
