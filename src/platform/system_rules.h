// The rules of this system's paths and files that the layers above follow
// without naming the system: constants chosen by the build, so that code
// above the platform layer tests a rule, never the system it runs on.
#pragma once

namespace system_rules {

#ifdef _WIN32
// The separator this system writes between a path's components.
inline constexpr char PATH_SEPARATOR = '\\';
// A path's last component begins after the last of these.
inline constexpr const char* COMPONENT_BREAKS = "\\/:";
// Names are found whatever their case.
inline constexpr bool FOLDS_CASE = true;
// Device names (CON, NUL, COM1, ...) and names that end in a dot or a space
// cannot be created.
inline constexpr bool REFUSES_DEVICE_NAMES = true;
// A file can be removed while it is open, its data kept until it is closed.
inline constexpr bool REMOVES_OPEN_FILES = false;
// Where output goes that nobody keeps.
inline constexpr const char* NULL_DEVICE = "NUL";
// What the name of a program file ends in.
inline constexpr const char* PROGRAM_SUFFIX = ".exe";
// Streams can be made over a writer's own callbacks (OpenSinkStream) and
// over memory (OpenMemoryStream).
inline constexpr bool HAS_CALLBACK_STREAMS = false;
#else
inline constexpr char PATH_SEPARATOR = '/';
inline constexpr const char* COMPONENT_BREAKS = "/";
inline constexpr bool FOLDS_CASE = false;
inline constexpr bool REFUSES_DEVICE_NAMES = false;
inline constexpr bool REMOVES_OPEN_FILES = true;
inline constexpr const char* NULL_DEVICE = "/dev/null";
inline constexpr const char* PROGRAM_SUFFIX = "";
inline constexpr bool HAS_CALLBACK_STREAMS = true;
#endif

}  // namespace system_rules
