// A whole extraction over arbitrary archive bytes, into a fresh folder that
// is removed after each input, then the archive's listing. Checks that
// nothing lands outside the destination, which sits three levels below a
// work folder of its own. Inputs of odd length are extracted through a name
// pattern (the run first walks the entries to choose them).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "extract/archive_listing.h"
#include "extract/extractor.h"
#include "extract/launch_args.h"
#include "fuzz_common.h"

namespace fs = std::filesystem;

namespace {

// The work folder: <tmp>/qrn-fuzz-extract-XXXXXX, made once per process.
const fs::path& WorkFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "qrn-fuzz-extract-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) qrn_fuzz::Fail("mkdtemp failed");
    return fs::path(pattern);
  }();
  return folder;
}

// Each folder from the work folder down to the destination must hold only
// the next one: a name that climbs out of the destination ("..", drive or
// root prefixes) would leave something beside one of them.
void CheckNothingOutside(const fs::path& work, const fs::path& destination) {
  for (fs::path level = destination; level != work; level = level.parent_path()) {
    const fs::path parent = level.parent_path();
    std::error_code error;
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
      if (it->path() != level) qrn_fuzz::Fail("written outside the destination: " + it->path().string());
    }
    if (error) qrn_fuzz::Fail("cannot list " + parent.string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qrn_fuzz::InputFile input;
  static qrn_fuzz::AcceptingSink sink;
  static Extractor extractor(&sink);
  input.Set(data, size);

  const fs::path& work = WorkFolder();
  const fs::path destination = work / "a" / "b" / "out";
  std::error_code error;
  fs::create_directories(destination, error);
  if (error) qrn_fuzz::Fail("cannot make the destination");

  std::string archivePath = input.Path();
  std::string destinationPath = destination.string();
  LaunchArgs args;
  args.archivePath = archivePath.data();
  args.destinationFolder = destinationPath.data();
  ExtractOptions options;
  if (size % 2 == 1) options.include = {"*"};
  extractor.SetOptions(options);
  extractor.Run(&args);
  if (extractor.IsBusy()) qrn_fuzz::Fail("still busy after the run");

  ArchiveListing listing;
  RunReport listed;
  if (ListArchive(archivePath.c_str(), &listing, &listed)) (void)FormatListing(listing);

  CheckNothingOutside(work, destination);
  fs::remove_all(destination, error);
  if (error) qrn_fuzz::Fail("cannot remove the destination");
  return 0;
}
