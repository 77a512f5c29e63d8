// The Open dialog and the folder picker of a bare start, and the paths
// they give in the program's own form.
#include "win32/open_dialogs.h"

#include <shobjidl.h>

#include <cstring>

#include "app/exit_codes.h"
#include "app/printable_name.h"
#include "app/progress_view.h"
#include "qrn/qrn.hpp"

namespace {

// The checkbox's id among the folder picker's own controls.
constexpr DWORD NAMED_FOLDER_ID = 1;
// The longest path the program takes: its work buffers hold 1000 bytes with
// the NUL, as for a quoted path on the command line.
constexpr size_t MAX_PATH_BYTES = 999;

// Releases a COM interface when it goes out of scope.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (p != nullptr) p->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  T* operator->() const { return p; }
  T* get() const { return p; }
  T** out() { return &p; }

 private:
  T* p = nullptr;
};

// The path of the item the dialog was closed on.
bool ResultPath(IFileOpenDialog* dialog, std::wstring* path) {
  ComRef<IShellItem> item;
  if (FAILED(dialog->GetResult(item.out()))) return false;
  wchar_t* name = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) || name == nullptr) return false;
  *path = name;
  CoTaskMemFree(name);
  return !path->empty();
}

DialogAnswer ShowDialog(IFileOpenDialog* dialog, HWND owner) {
  const HRESULT shown = dialog->Show(owner);
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return DialogAnswer::CANCELLED;
  return SUCCEEDED(shown) ? DialogAnswer::CHOSEN : DialogAnswer::FAILED;
}

char* CopyToHeap(const std::string& text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void ShowError(const std::string& text) {
  MessageBoxA(nullptr, PrintableName(text).c_str(), ERROR_CAPTION, MB_OK | MB_ICONERROR);
}

// A dialog's path as the program's; false, after a box, when it cannot be.
bool ProgramPath(const std::wstring& wide, const char* what, std::string* narrow) {
  if (!ToSystemCodePage(wide, narrow)) {
    ShowError(std::string("The ") + what +
              " path holds characters that the system code page cannot hold; "
              "choose a path without them.");
    return false;
  }
  if (narrow->size() > MAX_PATH_BYTES) {
    ShowError(std::string("The ") + what + " path is longer than " +
              std::to_string(MAX_PATH_BYTES) + " characters.");
    return false;
  }
  return true;
}

int AskForPaths(HWND owner, LaunchArgs* launchArgs);
int AskForFolder(HWND owner, const std::wstring& archive, std::string* destination);

}  // namespace

DialogAnswer AskForArchive(HWND owner, std::wstring* archive) {
  ComRef<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.out())))) {
    return DialogAnswer::FAILED;
  }
  const COMDLG_FILTERSPEC filters[] = {{L"QRNXMP3PACK archives (*.qrn)", L"*.qrn"},
                                       {L"All files (*.*)", L"*.*"}};
  dialog->SetFileTypes(2, filters);
  dialog->SetFileTypeIndex(1);
  dialog->SetTitle(L"Open a QRNXMP3PACK archive");
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST);
  const DialogAnswer answer = ShowDialog(dialog.get(), owner);
  if (answer != DialogAnswer::CHOSEN) return answer;
  return ResultPath(dialog.get(), archive) ? DialogAnswer::CHOSEN : DialogAnswer::FAILED;
}

DialogAnswer AskForDestination(HWND owner, const std::wstring& archive, std::wstring* folder,
                               bool* namedAfterArchive) {
  *namedAfterArchive = false;
  ComRef<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.out())))) {
    return DialogAnswer::FAILED;
  }
  dialog->SetTitle(L"Extract the archive into");
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);

  const std::wstring start = FolderOfPath(archive);
  if (!start.empty()) {
    ComRef<IShellItem> startItem;
    if (SUCCEEDED(SHCreateItemFromParsingName(start.c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(startItem.out())))) {
      dialog->SetFolder(startItem.get());
    }
  }
  // Without the checkbox the picker still works: the files go into the
  // folder picked.
  ComRef<IFileDialogCustomize> customize;
  if (SUCCEEDED(dialog->QueryInterface(IID_IFileDialogCustomize,
                                       reinterpret_cast<void**>(customize.out())))) {
    customize->AddCheckButton(NAMED_FOLDER_ID, NAMED_FOLDER_CHECKBOX, FALSE);
  }

  const DialogAnswer answer = ShowDialog(dialog.get(), owner);
  if (answer != DialogAnswer::CHOSEN) return answer;
  if (customize.get() != nullptr) {
    BOOL checked = FALSE;
    if (SUCCEEDED(customize->GetCheckButtonState(NAMED_FOLDER_ID, &checked))) {
      *namedAfterArchive = checked != FALSE;
    }
  }
  return ResultPath(dialog.get(), folder) ? DialogAnswer::CHOSEN : DialogAnswer::FAILED;
}

std::wstring FolderOfPath(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return L"";
  // "C:\" stays a root; "C:" alone would be the drive's current folder.
  if (slash == 2 && path[1] == L':') return path.substr(0, 3);
  return path.substr(0, slash);
}

std::wstring ArchiveStem(const std::wstring& archive) {
  const size_t slash = archive.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? archive : archive.substr(slash + 1);
  const size_t dot = name.find_last_of(L'.');
  if (dot == std::wstring::npos || dot == 0) return name;
  return name.substr(0, dot);
}

bool ToSystemCodePage(const std::wstring& wide, std::string* narrow) {
  narrow->clear();
  if (wide.empty()) return true;
  const int wideLength = static_cast<int>(wide.size());
  // No best fit: a character the code page lacks becomes the default
  // character, and the way back below finds it changed. UTF-8 holds every
  // character and takes no such flag.
  const DWORD flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int size =
      WideCharToMultiByte(CP_ACP, flags, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return false;
  std::string converted(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, flags, wide.data(), wideLength, converted.data(), size, nullptr,
                      nullptr);
  const int backLength =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, converted.data(), size, nullptr, 0);
  if (backLength != wideLength) return false;
  std::wstring back(static_cast<size_t>(backLength), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, converted.data(), size, back.data(),
                      backLength);
  if (back != wide) return false;
  *narrow = std::move(converted);
  return true;
}

int ChooseRunPaths(HWND owner, LaunchArgs* launchArgs) {
  // The dialogs are COM objects of this (the user-interface) thread.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
    ShowError("The Open dialog could not be shown.");
    return EXIT_QUIT;
  }
  const int exitCode = AskForPaths(owner, launchArgs);
  CoUninitialize();
  return exitCode;
}

int ChooseDestination(HWND owner, LaunchArgs* launchArgs) {
  // The archive's path is the program's (the system code page); the picker
  // takes it wide, to open in its folder.
  const char* archivePath = launchArgs->archivePath;
  const int size = MultiByteToWideChar(CP_ACP, 0, archivePath, -1, nullptr, 0);
  if (size <= 0) {
    ShowError("The folder picker could not be shown.");
    return EXIT_QUIT;
  }
  std::wstring archive(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, archivePath, -1, archive.data(), size);
  archive.resize(static_cast<size_t>(size - 1));
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
    ShowError("The folder picker could not be shown.");
    return EXIT_QUIT;
  }
  std::string folderPath;
  const int exitCode = AskForFolder(owner, archive, &folderPath);
  CoUninitialize();
  if (exitCode == EXIT_ALL_DONE) launchArgs->destinationFolder = CopyToHeap(folderPath);
  return exitCode;
}

namespace {

// The folder picker for `archive` and, when its checkbox asks, the folder
// named after the archive made in the folder picked: the destination in the
// program's form. Returns the exit code as ChooseRunPaths does.
int AskForFolder(HWND owner, const std::wstring& archive, std::string* destination) {
  std::wstring folder;
  bool namedAfterArchive = false;
  switch (AskForDestination(owner, archive, &folder, &namedAfterArchive)) {
    case DialogAnswer::CHOSEN:
      break;
    case DialogAnswer::CANCELLED:
      return EXIT_QUIT;
    case DialogAnswer::FAILED:
      ShowError("The folder picker could not be shown.");
      return EXIT_QUIT;
  }
  std::string& folderPath = *destination;
  if (!ProgramPath(folder, "destination", &folderPath)) return EXIT_QUIT;

  if (namedAfterArchive) {
    std::string name;
    if (!ToSystemCodePage(ArchiveStem(archive), &name)) return EXIT_QUIT;  // held by the path
    // Made the way the archive's own folders are, with the same names
    // refused (devices, a trailing dot or blank, "..").
    const qrn::Status made = qrn::MakeFolder(folderPath, name);
    if (!made.ok()) {
      ShowError("The folder " + name + " cannot be made in " + folderPath + ": " + made.message);
      return EXIT_UNUSABLE;
    }
    folderPath += (folderPath.back() == '\\' ? "" : "\\") + name;
    if (folderPath.size() > MAX_PATH_BYTES) {
      ShowError("The destination path is longer than " + std::to_string(MAX_PATH_BYTES) +
                " characters.");
      return EXIT_QUIT;
    }
  }
  return EXIT_ALL_DONE;
}

int AskForPaths(HWND owner, LaunchArgs* launchArgs) {
  std::wstring archive;
  switch (AskForArchive(owner, &archive)) {
    case DialogAnswer::CHOSEN:
      break;
    case DialogAnswer::CANCELLED:
      return EXIT_QUIT;
    case DialogAnswer::FAILED:
      ShowError("The Open dialog could not be shown.");
      return EXIT_QUIT;
  }
  std::string archivePath;
  if (!ProgramPath(archive, "archive", &archivePath)) return EXIT_QUIT;

  std::string folderPath;
  const int exitCode = AskForFolder(owner, archive, &folderPath);
  if (exitCode != EXIT_ALL_DONE) return exitCode;
  launchArgs->archivePath = CopyToHeap(archivePath);
  launchArgs->destinationFolder = CopyToHeap(folderPath);
  return EXIT_ALL_DONE;
}

}  // namespace
