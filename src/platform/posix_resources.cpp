// Readers for the compiled resources of the POSIX build.
//
// The .res file windres writes is a plain sequence of entries, each aligned
// to 4 bytes:
//   DWORD  data size
//   DWORD  header size (from the start of the entry to its data)
//   type   a name: 0xFFFF followed by a 16-bit number, or a NUL-terminated
//          UTF-16 string
//   name   the same form; then padding to 4 bytes
//   DWORD  data version, WORD memory flags, WORD language,
//   DWORD  version, DWORD characteristics
//   data   (data size bytes), padded to 4 bytes
// The file starts with an empty entry (size 0, type 0, name 0) that marks
// the format. All numbers are little-endian.
#include "platform/posix_resources.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

// The compiled resources, embedded by the qrn_resources library.
extern const unsigned char qrn_resource_bytes[];
extern const std::size_t qrn_resource_bytes_size;

namespace qrn::platform {
namespace {

// A bounds-checked little-endian reader over a span.
class Reader {
 public:
  explicit Reader(Bytes data, std::size_t offset = 0) : data_(data), offset_(offset) {
    if (offset_ > data_.size()) ok_ = false;
  }
  bool ok() const { return ok_; }
  std::size_t offset() const { return offset_; }
  std::size_t remaining() const { return ok_ ? data_.size() - offset_ : 0; }

  std::uint8_t U8() {
    if (!Need(1)) return 0;
    return data_[offset_++];
  }
  std::uint16_t U16() {
    if (!Need(2)) return 0;
    std::uint16_t v = static_cast<std::uint16_t>(data_[offset_] | (data_[offset_ + 1] << 8));
    offset_ += 2;
    return v;
  }
  std::uint32_t U32() {
    std::uint32_t lo = U16();
    std::uint32_t hi = U16();
    return lo | (hi << 16);
  }
  short S16() { return static_cast<short>(U16()); }
  void Skip(std::size_t n) {
    if (Need(n)) offset_ += n;
  }
  void Align(std::size_t to) {
    std::size_t pad = (to - offset_ % to) % to;
    // Padding past the end of the data is tolerated: the last item of a
    // resource need not be followed by its padding.
    offset_ = std::min(offset_ + pad, data_.size());
  }
  Bytes Take(std::size_t n) {
    if (!Need(n)) return {};
    Bytes part = data_.subspan(offset_, n);
    offset_ += n;
    return part;
  }
  std::u16string WideString() {
    std::u16string text;
    for (;;) {
      std::uint16_t c = U16();
      if (!ok_ || c == 0) break;
      text.push_back(static_cast<char16_t>(c));
    }
    return text;
  }
  // A name or number: 0xFFFF then a number, or a string (empty when the
  // first unit is 0).
  ResourceName NameOrNumber() {
    std::uint16_t first = U16();
    if (first == 0xFFFF) return ResourceName::Number(U16());
    if (first == 0) return ResourceName{};
    std::u16string text(1, static_cast<char16_t>(first));
    text += WideString();
    return ResourceName::Text(Utf16ToUtf8(text));
  }

 private:
  bool Need(std::size_t n) {
    if (!ok_ || data_.size() - offset_ < n) {
      ok_ = false;
      return false;
    }
    return true;
  }
  Bytes data_;
  std::size_t offset_;
  bool ok_ = true;
};

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The classes a template can name by number.
std::string PredefinedClassName(std::uint16_t ordinal) {
  switch (ordinal) {
    case 0x80: return "Button";
    case 0x81: return "Edit";
    case 0x82: return "Static";
    case 0x83: return "ListBox";
    case 0x84: return "ScrollBar";
    case 0x85: return "ComboBox";
    default: {
      std::string name(1, '#');
      name += std::to_string(ordinal);
      return name;
    }
  }
}

constexpr std::uint32_t FourCc(const char (&s)[5]) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[0])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[3])) << 24;
}

}  // namespace

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out.push_back('?');
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

ResourceName ResourceName::FromArgument(LPCSTR argument) {
  if (IS_INTRESOURCE(argument)) {
    return Number(static_cast<std::uint16_t>(reinterpret_cast<ULONG_PTR>(argument)));
  }
  if (argument[0] == '#') {
    char* end = nullptr;
    unsigned long n = std::strtoul(argument + 1, &end, 10);
    if (end != argument + 1 && *end == '\0' && n <= 0xFFFF) {
      return Number(static_cast<std::uint16_t>(n));
    }
  }
  return Text(argument);
}

bool ResourceName::Matches(const ResourceName& other) const {
  if (text.empty() != other.text.empty()) return false;
  if (text.empty()) return number == other.number;
  return EqualNoCase(text, other.text);
}

bool ParseResourceFile(Bytes file, std::vector<ResourceEntry>* entries) {
  entries->clear();
  std::size_t offset = 0;
  while (offset < file.size()) {
    Reader header(file, offset);
    std::uint32_t dataSize = header.U32();
    std::uint32_t headerSize = header.U32();
    ResourceEntry entry;
    entry.type = header.NameOrNumber();
    entry.name = header.NameOrNumber();
    header.Align(4);
    header.U32();  // data version
    header.U16();  // memory flags
    entry.language = header.U16();
    header.U32();  // version
    header.U32();  // characteristics
    if (!header.ok() || headerSize < header.offset() - offset) return false;
    if (headerSize > file.size() - offset || dataSize > file.size() - offset - headerSize) {
      return false;
    }
    entry.data = file.subspan(offset + headerSize, dataSize);
    // The leading empty entry only marks the format.
    if (!(dataSize == 0 && entry.type.text.empty() && entry.type.number == 0)) {
      entries->push_back(entry);
    }
    std::size_t next = offset + headerSize + dataSize;
    next = (next + 3) & ~static_cast<std::size_t>(3);
    if (next <= offset) return false;
    offset = next;
  }
  return true;
}

const std::vector<ResourceEntry>& ProgramResources() {
  // Made once and never freed: other threads may still read it while the
  // process exits.
  static const std::vector<ResourceEntry>* entries = [] {
    auto* list = new std::vector<ResourceEntry>;
    if (!ParseResourceFile(Bytes(qrn_resource_bytes, qrn_resource_bytes_size), list)) list->clear();
    return list;
  }();
  return *entries;
}

Bytes FindProgramResource(const ResourceName& type, const ResourceName& name) {
  for (const ResourceEntry& entry : ProgramResources()) {
    if (entry.type.Matches(type) && entry.name.Matches(name)) return entry.data;
  }
  return {};
}

// Dialog templates. The classic form starts with the style; the extended
// form with the version 1 and the signature 0xFFFF:
//   WORD version, WORD signature, DWORD help id, DWORD extended style,
//   DWORD style, WORD item count, short x, y, cx, cy,
//   menu, class (name or number), title (string)
//   with DS_SETFONT (or DS_SHELLFONT): WORD points, WORD weight,
//   BYTE italic, BYTE character set, typeface (string)
// Each item starts on a 4-byte boundary:
//   DWORD help id, DWORD extended style, DWORD style, short x, y, cx, cy,
//   DWORD id, class (name or number), text (name or number),
//   WORD size of creation data, creation data
// The classic form lacks the help ids and the font's weight, italic and
// character set, puts the style before the extended style and has 16-bit
// item ids.
bool ParseDialogTemplate(Bytes data, DialogTemplate* dialog) {
  *dialog = DialogTemplate{};
  Reader r(data);
  std::uint16_t first = r.U16();
  std::uint16_t second = r.U16();
  dialog->extended = first == 1 && second == 0xFFFF;
  std::uint16_t count = 0;
  if (dialog->extended) {
    dialog->helpId = r.U32();
    dialog->exStyle = r.U32();
    dialog->style = r.U32();
  } else {
    dialog->style = first | (static_cast<DWORD>(second) << 16);
    dialog->exStyle = r.U32();
  }
  count = r.U16();
  dialog->x = r.S16();
  dialog->y = r.S16();
  dialog->cx = r.S16();
  dialog->cy = r.S16();
  dialog->menu = r.NameOrNumber();
  dialog->windowClass = r.NameOrNumber();
  dialog->title = Utf16ToUtf8(r.WideString());
  constexpr DWORD kSetFont = 0x40;
  constexpr DWORD kShellFont = 0x48;
  if ((dialog->style & kSetFont) || (dialog->style & kShellFont) == kShellFont) {
    dialog->hasFont = true;
    dialog->pointSize = r.U16();
    if (dialog->extended) {
      dialog->weight = r.U16();
      dialog->italic = r.U8() != 0;
      dialog->charset = r.U8();
    }
    dialog->typeface = Utf16ToUtf8(r.WideString());
  }
  if (!r.ok()) return false;

  for (std::uint16_t i = 0; i < count; ++i) {
    r.Align(4);
    DialogItemTemplate item;
    if (dialog->extended) {
      item.helpId = r.U32();
      item.exStyle = r.U32();
      item.style = r.U32();
    } else {
      item.style = r.U32();
      item.exStyle = r.U32();
    }
    item.x = r.S16();
    item.y = r.S16();
    item.cx = r.S16();
    item.cy = r.S16();
    item.id = dialog->extended ? static_cast<int>(static_cast<std::int32_t>(r.U32()))
                               : static_cast<int>(r.S16());
    ResourceName cls = r.NameOrNumber();
    if (cls.text.empty()) {
      item.classOrdinal = cls.number;
      item.className = PredefinedClassName(cls.number);
    } else {
      item.className = cls.text;
    }
    ResourceName text = r.NameOrNumber();
    if (text.text.empty()) {
      item.textOrdinal = text.number;
    } else {
      item.text = text.text;
    }
    std::uint16_t extra = r.U16();
    Bytes creation = r.Take(extra);
    item.creationData.assign(creation.begin(), creation.end());
    if (!r.ok()) return false;
    dialog->items.push_back(std::move(item));
  }
  return true;
}

// String tables come in blocks of 16: block n (named n) holds the strings
// (n - 1) * 16 to (n - 1) * 16 + 15, each as a 16-bit length followed by
// that many UTF-16 units; missing strings have length 0.
bool LoadProgramString(UINT id, std::string* text) {
  text->clear();
  if (id > 0xFFFF) return false;
  Bytes block = FindProgramResource(ResourceName::Number(kTypeString),
                                    ResourceName::Number(static_cast<std::uint16_t>((id >> 4) + 1)));
  if (block.empty()) return false;
  Reader r(block);
  for (UINT i = 0; i < 16; ++i) {
    std::uint16_t length = r.U16();
    std::u16string s;
    for (std::uint16_t k = 0; k < length; ++k) s.push_back(static_cast<char16_t>(r.U16()));
    if (!r.ok()) return false;
    if (i == (id & 15)) {
      if (length == 0) return false;
      *text = Utf16ToUtf8(s);
      return true;
    }
  }
  return false;
}

// Accelerator tables: 8-byte entries (WORD flags, WORD key, WORD command,
// WORD padding); the last entry's flags carry 0x80.
bool ParseAccelerators(Bytes data, std::vector<Accelerator>* table) {
  table->clear();
  Reader r(data);
  while (r.remaining() >= 8) {
    Accelerator a;
    std::uint16_t flags = r.U16();
    a.key = r.U16();
    a.command = r.U16();
    r.U16();
    a.flags = flags & static_cast<std::uint16_t>(~kAccelLast);
    table->push_back(a);
    if (flags & kAccelLast) return true;
  }
  return false;  // no end mark
}

// Menus: a 4-byte header (version 0, header size 0), then items. A pop-up
// is WORD flags with 0x10 and its text, followed by its own items; a plain
// item is WORD flags, WORD id and its text. The last item of each level
// carries 0x80.
namespace {
bool ParseMenuLevel(Reader& r, std::vector<MenuItem>* items, int depth) {
  constexpr std::uint16_t kPopup = 0x10;
  constexpr std::uint16_t kEnd = 0x80;
  if (depth > 16) return false;
  for (;;) {
    MenuItem item;
    std::uint16_t flags = r.U16();
    if (!(flags & kPopup)) item.id = r.U16();
    item.text = Utf16ToUtf8(r.WideString());
    if (!r.ok()) return false;
    item.flags = flags & static_cast<std::uint16_t>(~kEnd);
    if ((flags & kPopup) && !ParseMenuLevel(r, &item.items, depth + 1)) return false;
    items->push_back(std::move(item));
    if (flags & kEnd) return true;
  }
}
}  // namespace

bool ParseMenu(Bytes data, std::vector<MenuItem>* menu) {
  menu->clear();
  Reader r(data);
  std::uint16_t version = r.U16();
  std::uint16_t headerSize = r.U16();
  if (!r.ok() || version != 0) return false;
  r.Skip(headerSize);
  return ParseMenuLevel(r, menu, 0);
}

// Icons: a group icon resource is a directory (WORD reserved, WORD type 1,
// WORD count) of 14-byte entries (BYTE width, BYTE height, BYTE colours,
// BYTE reserved, WORD planes, WORD bit count, DWORD size, WORD icon id).
// Each icon resource is a BITMAPINFOHEADER whose height counts the image and
// its mask, then the palette and the bits.
bool LoadProgramIcon(const ResourceName& name, IconImage* image) {
  Bytes group = FindProgramResource(ResourceName::Number(kTypeGroupIcon), name);
  Reader r(group);
  r.U16();
  std::uint16_t type = r.U16();
  std::uint16_t count = r.U16();
  if (!r.ok() || type != 1 || count == 0) return false;
  r.Skip(12);
  std::uint16_t iconId = r.U16();
  if (!r.ok()) return false;
  Bytes icon = FindProgramResource(ResourceName::Number(kTypeIcon), ResourceName::Number(iconId));
  Reader b(icon);
  std::uint32_t headerSize = b.U32();
  std::int32_t width = static_cast<std::int32_t>(b.U32());
  std::int32_t height = static_cast<std::int32_t>(b.U32());
  b.U16();  // planes
  std::uint16_t bitCount = b.U16();
  b.Skip(16);  // compression, image size, resolution
  std::uint32_t used = b.U32();
  if (!b.ok() || headerSize < 40 || width <= 0 || height <= 0 || height % 2) return false;
  image->width = width;
  image->height = height / 2;
  image->bitCount = bitCount;
  image->colours = used ? static_cast<int>(used) : (bitCount <= 8 ? 1 << bitCount : 0);
  return true;
}

// AVI clips: RIFF 'AVI ' holding LIST 'hdrl' (the main header 'avih' and one
// LIST 'strl' per stream with 'strh' and 'strf'), LIST 'movi' (the frames)
// and 'idx1' (16 bytes per frame). Chunks are padded to even sizes.
bool ParseAviClip(Bytes data, AviClip* clip) {
  *clip = AviClip{};
  Reader r(data);
  if (r.U32() != FourCc("RIFF")) return false;
  std::uint32_t riffSize = r.U32();
  if (r.U32() != FourCc("AVI ") || !r.ok() || riffSize < 4 || riffSize - 4 > r.remaining()) {
    return false;
  }
  Bytes body = data.subspan(12, riffSize - 4);

  bool haveMain = false;
  std::uint32_t streams = 0;
  std::uint32_t declaredStreams = 0;
  bool videoOk = false;
  bool haveMovi = false;

  // Walks the chunks of `span`, descending into the LISTs that matter.
  struct Walker {
    AviClip* clip;
    bool* haveMain;
    std::uint32_t* streams;
    std::uint32_t* declaredStreams;
    bool* videoOk;
    bool* haveMovi;
    std::uint32_t currentType = 0;

    bool Walk(Bytes span, int depth) {
      if (depth > 4) return false;
      Reader c(span);
      while (c.remaining() >= 8) {
        std::uint32_t id = c.U32();
        std::uint32_t size = c.U32();
        if (size > c.remaining()) return false;
        Bytes chunk = c.Take(size);
        if (size % 2 && c.remaining()) c.Skip(1);
        if (id == FourCc("LIST")) {
          if (chunk.size() < 4) return false;
          Reader l(chunk);
          std::uint32_t kind = l.U32();
          if (kind == FourCc("movi")) {
            *haveMovi = true;
          } else if (kind == FourCc("hdrl") || kind == FourCc("strl")) {
            if (kind == FourCc("strl")) ++*streams;
            if (!Walk(chunk.subspan(4), depth + 1)) return false;
          }
        } else if (id == FourCc("avih")) {
          Reader h(chunk);
          clip->microsecondsPerFrame = h.U32();
          h.Skip(12);  // max bytes per second, padding, flags
          clip->frames = h.U32();
          h.U32();  // initial frames
          *declaredStreams = h.U32();
          h.U32();  // suggested buffer size
          clip->width = h.U32();
          clip->height = h.U32();
          if (!h.ok()) return false;
          *haveMain = true;
        } else if (id == FourCc("strh")) {
          Reader h(chunk);
          currentType = h.U32();
          if (!h.ok()) return false;
        } else if (id == FourCc("strf")) {
          if (currentType != FourCc("vids")) continue;
          Reader f(chunk);
          std::uint32_t headerSize = f.U32();
          f.Skip(8);  // width, height
          f.U16();    // planes
          clip->bitCount = f.U16();
          clip->compression = f.U32();
          f.Skip(12);  // image size, resolution
          clip->paletteColours = f.U32();
          if (!f.ok() || headerSize < 40) return false;
          if (clip->paletteColours == 0 && clip->bitCount <= 8) {
            clip->paletteColours = 1u << clip->bitCount;
          }
          *videoOk = true;
        } else if (id == FourCc("idx1")) {
          clip->indexEntries = static_cast<std::uint32_t>(chunk.size() / 16);
        }
      }
      return true;
    }
  } walker{clip, &haveMain, &streams, &declaredStreams, &videoOk, &haveMovi};

  if (!walker.Walk(body, 0)) return false;
  if (!haveMain || !haveMovi || !videoOk || streams != 1 || declaredStreams != 1) return false;
  if (clip->frames == 0 || clip->microsecondsPerFrame == 0) return false;
  const bool simple = (clip->compression == 1 && clip->bitCount == 8) ||
                      (clip->compression == 0 &&
                       (clip->bitCount == 8 || clip->bitCount == 16 || clip->bitCount == 24));
  return simple;
}

}  // namespace qrn::platform
