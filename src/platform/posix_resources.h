// The program's resources in the POSIX build: the bytes of the compiled
// resource script (a .res file made by windres from src/res/qrndec.rc and
// linked in by library qrn_resources) and readers for the kinds of resource
// the program uses. Every reader checks every length against the data it is
// given and fails on malformed input; nothing here trusts the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/posix_types.h"

namespace qrn::platform {

using Bytes = std::span<const std::uint8_t>;

// Resource types by number, as the .res format stores them.
constexpr std::uint16_t kTypeIcon = 3;
constexpr std::uint16_t kTypeMenu = 4;
constexpr std::uint16_t kTypeDialog = 5;
constexpr std::uint16_t kTypeString = 6;
constexpr std::uint16_t kTypeAccelerator = 9;
constexpr std::uint16_t kTypeGroupIcon = 14;

// A resource type or name: a 16-bit number or a string. Strings compare
// without regard to case (windres stores named types in capitals).
struct ResourceName {
  std::uint16_t number = 0;
  std::string text;  // empty when the name is a number

  static ResourceName Number(std::uint16_t n) { return ResourceName{n, {}}; }
  static ResourceName Text(std::string s) { return ResourceName{0, std::move(s)}; }
  // From the LPCSTR form the Win32 calls take: MAKEINTRESOURCE(n), "#n" or a
  // name. Null gives the number 0, which matches nothing.
  static ResourceName FromArgument(LPCSTR argument);
  bool Matches(const ResourceName& other) const;
};

struct ResourceEntry {
  ResourceName type;
  ResourceName name;
  std::uint16_t language = 0;
  Bytes data;
};

// Splits a .res file into its entries. False when the file is malformed;
// entries read before the fault are kept.
bool ParseResourceFile(Bytes file, std::vector<ResourceEntry>* entries);

// The program's own resources (empty when they could not be read).
const std::vector<ResourceEntry>& ProgramResources();
// The data of the first of the program's resources with this type and name;
// empty when there is none.
Bytes FindProgramResource(const ResourceName& type, const ResourceName& name);

// Dialog templates, in both the classic and the extended (DIALOGEX) form.
struct DialogItemTemplate {
  DWORD helpId = 0;
  DWORD exStyle = 0;
  DWORD style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  int id = 0;
  std::uint16_t classOrdinal = 0;  // nonzero when the class is given by number
  std::string className;           // the class name, or the predefined class's name
  std::uint16_t textOrdinal = 0;   // nonzero when the text is a resource number
  std::string text;
  std::vector<std::uint8_t> creationData;
};

struct DialogTemplate {
  bool extended = false;
  DWORD helpId = 0;
  DWORD exStyle = 0;
  DWORD style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  ResourceName menu;  // number 0 and no text: no menu
  ResourceName windowClass;
  std::string title;
  bool hasFont = false;
  int pointSize = 0;
  int weight = 0;
  bool italic = false;
  int charset = 0;
  std::string typeface;
  std::vector<DialogItemTemplate> items;
};
bool ParseDialogTemplate(Bytes data, DialogTemplate* dialog);

// String tables: string `id` of the program, converted to UTF-8.
bool LoadProgramString(UINT id, std::string* text);

// Accelerator tables.
constexpr std::uint16_t kAccelVirtualKey = 0x01;
constexpr std::uint16_t kAccelShift = 0x04;
constexpr std::uint16_t kAccelControl = 0x08;
constexpr std::uint16_t kAccelAlt = 0x10;
constexpr std::uint16_t kAccelLast = 0x80;
struct Accelerator {
  std::uint16_t flags = 0;  // without the end mark
  std::uint16_t key = 0;    // character code, or virtual key with kAccelVirtualKey
  std::uint16_t command = 0;
};
bool ParseAccelerators(Bytes data, std::vector<Accelerator>* table);

// Menus (the classic MENU form).
struct MenuItem {
  std::uint16_t flags = 0;  // MF_POPUP 0x10, MF_END 0x80 removed
  std::uint16_t id = 0;     // 0 for pop-ups
  std::string text;
  std::vector<MenuItem> items;  // a pop-up's items
};
bool ParseMenu(Bytes data, std::vector<MenuItem>* menu);

// Icons: the image a group icon resource names for its first entry.
struct IconImage {
  int width = 0;
  int height = 0;  // of the image itself, not counting the mask
  int bitCount = 0;
  int colours = 0;  // palette entries
};
bool LoadProgramIcon(const ResourceName& name, IconImage* image);

// The header facts of an AVI clip that the animation control needs. Only
// simple clips are accepted: exactly one stream, a video stream, 8-bit
// run-length encoded or uncompressed frames, at least one frame.
struct AviClip {
  std::uint32_t microsecondsPerFrame = 0;
  std::uint32_t frames = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t compression = 0;  // 0 BI_RGB, 1 BI_RLE8
  std::uint16_t bitCount = 0;
  std::uint32_t paletteColours = 0;
  std::uint32_t indexEntries = 0;  // frames listed in idx1
};
bool ParseAviClip(Bytes data, AviClip* clip);

// UTF-16 (little-endian code units) to UTF-8; unpaired surrogates become '?'.
std::string Utf16ToUtf8(const std::u16string& text);

}  // namespace qrn::platform
