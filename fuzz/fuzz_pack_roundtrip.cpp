// A small tree described by the input bytes is packed (one thread, no
// worker processes), extracted in-process with exact lengths, compared with
// what was packed, then packed again against the first archive over the
// extraction: that archive must come out byte for byte the same. Anything
// else aborts.
//
// The input, read from the front (missing bytes read as 0):
//   settings byte   bit 0: VBR; bits 1-3: the CBR bitrate or the VBR quality
//   then up to 8 items, each:
//     kind byte     % 4: 0 folder, 1 plain file, 2 WAV, 3 WAV with one header
//                   byte changed; (kind / 4) % 3 + 1 path components
//     components    each a length byte (% 5 + 1), then that many bytes, each
//                   a letter of "ab. -"; a WAV's last one gets ".wav"
//     plain file    a length byte n, n content bytes, a repeat byte (% 16 + 1)
//     WAV           a form byte (low 4 bits % 9: the rate; bit 4: stereo;
//                   bit 5: 16-bit), two bytes of frame count (little-endian,
//                   % 4000 + 1), a length byte (% 32) and that many bytes,
//                   repeated as the samples
//     changed WAV   as a WAV, then the header byte (% 44) and its XOR value
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "extract/extractor.h"
#include "extract/launch_args.h"
#include "fuzz_common.h"
#include "pack/packer.h"
#include "wav/wave_encoder.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t MAX_ITEMS = 8;
constexpr char LETTERS[] = "ab. -";
constexpr int32_t RATES[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr int CBR_KBPS[] = {8, 32, 64, 96, 128, 160, 192, 320};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data(data), size(size) {}
  bool AtEnd() const { return pos >= size; }
  uint8_t Byte() { return pos < size ? data[pos++] : 0; }
  Bytes Take(size_t count) {
    Bytes out;
    while (count-- > 0 && pos < size) out.push_back(data[pos++]);
    return out;
  }

 private:
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
};

// Packing reports to nobody.
using SilentView = ::AcceptingSink;

// Keeps the error boxes' texts, for the message of a failed check.
class NotingSink : public qrn_fuzz::AcceptingSink {
 public:
  bool ReportError(const char* text) override {
    errors += std::string(" (") + text + ")";
    return true;
  }
  std::string errors;
};

void PutLe(Bytes* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

Bytes WaveFile(Reader* in) {
  const uint8_t form = in->Byte();
  const int32_t rate = RATES[(form & 0x0F) % 9];
  const uint32_t channels = (form & 0x10) ? 2 : 1;
  const uint32_t bits = (form & 0x20) ? 16 : 8;
  const uint32_t frames = (in->Byte() | (in->Byte() << 8)) % 4000 + 1;
  const Bytes pattern = in->Take(in->Byte() % 32);
  const uint32_t block = channels * bits / 8;
  const uint32_t dataSize = frames * block;
  Bytes wave{'R', 'I', 'F', 'F'};
  PutLe(&wave, dataSize + 36, 4);
  for (char c : std::string("WAVEfmt ")) wave.push_back(static_cast<unsigned char>(c));
  PutLe(&wave, 16, 4);
  PutLe(&wave, 1, 2);
  PutLe(&wave, channels, 2);
  PutLe(&wave, static_cast<uint32_t>(rate), 4);
  PutLe(&wave, block * static_cast<uint32_t>(rate), 4);
  PutLe(&wave, block, 2);
  PutLe(&wave, bits, 2);
  for (char c : std::string("data")) wave.push_back(static_cast<unsigned char>(c));
  PutLe(&wave, dataSize, 4);
  for (uint32_t i = 0; i < dataSize; ++i) wave.push_back(pattern.empty() ? 0 : pattern[i % pattern.size()]);
  return wave;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) qrn_fuzz::Fail("cannot write " + path.string());
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) qrn_fuzz::Fail("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the tree under `root` from the items of the input.
void MakeTree(Reader* in, const fs::path& root) {
  for (size_t item = 0; item < MAX_ITEMS && !in->AtEnd(); ++item) {
    const uint8_t kind = in->Byte();
    const int depth = (kind / 4) % 3 + 1;
    fs::path path = root;
    bool usable = true;
    for (int level = 0; level < depth; ++level) {
      std::string component;
      for (int n = in->Byte() % 5 + 1; n > 0; --n) component += LETTERS[in->Byte() % 5];
      if (level == depth - 1 && kind % 4 >= 2) component += ".wav";
      usable = usable && component != "." && component != "..";
      path /= component;
    }
    Bytes content;
    switch (kind % 4) {
      case 0:
        break;
      case 1: {
        const Bytes piece = in->Take(in->Byte());
        for (int n = in->Byte() % 16 + 1; n > 0; --n) content.insert(content.end(), piece.begin(), piece.end());
        break;
      }
      default:
        content = WaveFile(in);
        if (kind % 4 == 3) {
          const uint8_t at = in->Byte() % 44;
          content[at] ^= in->Byte();
        }
        break;
    }
    // An item whose place is taken (by a file on its way or itself) is left
    // out of the tree.
    std::error_code error;
    if (!usable || fs::exists(path, error)) continue;
    fs::create_directories(path.parent_path(), error);
    if (error) continue;
    if (kind % 4 == 0) {
      fs::create_directory(path, error);
    } else {
      WriteFile(path, content);
    }
  }
}

// What a tree holds: each folder (no bytes) and file, by its archive name.
struct Item {
  bool folder = false;
  Bytes bytes;
};
using Tree = std::map<std::string, Item>;

Tree ReadTree(const fs::path& root) {
  Tree tree;
  for (const auto& found : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(found.path(), root).string();
    for (char& c : name) c = c == '/' ? '\\' : c;
    Item item;
    item.folder = found.is_directory();
    if (!item.folder) item.bytes = ReadFile(found.path());
    tree[name] = std::move(item);
  }
  return tree;
}

// Removes what the run left out ("NAME: why"), a folder with all it holds.
void DropLeftOut(const std::vector<std::string>& leftOut, Tree* tree) {
  for (const std::string& line : leftOut) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) qrn_fuzz::Fail("a left-out line without a reason: " + line);
    // Named as the system names the path; the tree holds archive names.
    std::string name = line.substr(0, colon);
    for (char& c : name) c = c == '/' ? '\\' : c;
    if (tree->erase(name) == 0) qrn_fuzz::Fail("left out what the tree does not hold: " + line);
    for (auto it = tree->lower_bound(name + "\\"); it != tree->end() && it->first.rfind(name + "\\", 0) == 0;) {
      it = tree->erase(it);
    }
  }
}

bool Encodable(const std::string& name, const Bytes& bytes) {
  const size_t n = name.size();
  return n >= 4 && name.compare(n - 4, 4, ".wav") == 0 &&
         CheckEncodableWave(bytes.data(), bytes.size(), static_cast<int64_t>(bytes.size()), nullptr, nullptr);
}

void CompareTrees(const Tree& packed, const Tree& extracted) {
  for (const auto& [name, item] : packed) {
    const auto it = extracted.find(name);
    if (it == extracted.end()) qrn_fuzz::Fail("not extracted: " + name);
    if (it->second.folder != item.folder) qrn_fuzz::Fail("extracted as another kind: " + name);
    const Bytes& back = it->second.bytes;
    if (Encodable(name, item.bytes)) {
      // Encoded: the same length and header, the samples only close.
      if (back.size() != item.bytes.size() || !std::equal(item.bytes.begin(), item.bytes.begin() + 44, back.begin())) {
        qrn_fuzz::Fail("restored at another length or header: " + name + ", " + std::to_string(back.size()) +
                       " bytes for " + std::to_string(item.bytes.size()));
      }
    } else if (back != item.bytes) {
      qrn_fuzz::Fail("extracted with other bytes: " + name);
    }
  }
  for (const auto& [name, item] : extracted) {
    if (packed.count(name) == 0) qrn_fuzz::Fail("extracted, never packed: " + name);
  }
}

const fs::path& WorkFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "qrn-fuzz-pack-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) qrn_fuzz::Fail("mkdtemp failed");
    return fs::path(pattern);
  }();
  return folder;
}

PackResult Pack(const fs::path& folder, const fs::path& archive, const std::string& base,
                const Mp3Settings& settings) {
  static SilentView view;
  static const std::atomic<bool> stop{false};
  PackOptions options;
  options.folder = folder.string();
  options.archive = archive.string();
  options.base = base;
  options.settingsGiven = base.empty();
  options.settings = settings;
  options.threads = 1;
  options.useProcesses = false;
  return RunPack(options, &view, &stop);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NotingSink sink;
  static Extractor extractor(&sink);
  sink.errors.clear();

  const fs::path& work = WorkFolder();
  const fs::path tree = work / "tree";
  const fs::path extracted = work / "out";
  const fs::path first = work / "first.qrn";
  const fs::path second = work / "second.qrn";
  std::error_code error;
  for (const fs::path& old : {tree, extracted, first, second}) fs::remove_all(old, error);
  fs::create_directories(tree, error);
  fs::create_directories(extracted, error);
  if (error) qrn_fuzz::Fail("cannot make the work folders");

  Reader in(data, size);
  const uint8_t how = in.Byte();
  Mp3Settings settings;
  if (how & 1) {
    settings.mode = Mp3Settings::Mode::VBR;
    settings.vbrQuality = (how >> 1) % 8 + 2;
  } else {
    settings.kbps = CBR_KBPS[(how >> 1) % 8];
  }
  MakeTree(&in, tree);

  const PackResult packed = Pack(tree, first, "", settings);
  if (packed.exitCode != 0 && packed.exitCode != 1) qrn_fuzz::Fail("the pack failed: " + packed.problem);
  if ((packed.exitCode == 1) != !packed.leftOut.empty()) qrn_fuzz::Fail("exit code and left-out names disagree");

  ExtractOptions extractOptions;
  extractOptions.exactLength = true;
  extractor.SetOptions(extractOptions);
  std::string archivePath = first.string();
  std::string destinationPath = extracted.string();
  LaunchArgs args;
  args.archivePath = archivePath.data();
  args.destinationFolder = destinationPath.data();
  extractor.Run(&args);
  const RunReport& report = extractor.LastReport();
  if (report.end != RunReport::End::FINISHED || report.failedCount != 0) {
    std::string why = report.problem + report.damage + sink.errors;
    for (size_t i = 0; i < report.failedNames.size(); ++i) {
      why += " [" + report.failedNames[i] + ": " + report.failedReasons[i] + "]";
    }
    qrn_fuzz::Fail("the extraction did not finish cleanly:" + why);
  }

  Tree expected = ReadTree(tree);
  DropLeftOut(packed.leftOut, &expected);
  CompareTrees(expected, ReadTree(extracted));

  const PackResult again = Pack(extracted, second, first.string(), settings);
  if (again.exitCode != 0) qrn_fuzz::Fail("the pack against the first archive failed: " + again.problem);
  const PackCounts& counts = again.counts;
  if (counts.encoded != 0 || counts.stored != 0 || counts.added != 0 || counts.dropped != 0) {
    qrn_fuzz::Fail("the pack against the first archive took something new: " + SummaryLine(again));
  }
  if (ReadFile(second) != ReadFile(first)) qrn_fuzz::Fail("the second archive differs from the first");
  return 0;
}
