// A bare start on Windows: the archive and the destination are asked for
// with the system's Open dialog and its folder picker, and the wide paths
// they give are turned into the program's 8-bit paths.
#pragma once

#include <string>

#include "app/launch_args.h"
#include "platform/win32.h"

// The label of the folder picker's checkbox.
inline constexpr wchar_t NAMED_FOLDER_CHECKBOX[] = L"Extract into a folder named after the archive";

enum class DialogAnswer { CHOSEN, CANCELLED, FAILED };

// The Open dialog for an archive (*.qrn, or any file). COM must be
// initialised on the calling thread.
DialogAnswer AskForArchive(HWND owner, std::wstring* archive);

// The folder picker, opened in the archive's folder, with the checkbox
// NAMED_FOLDER_CHECKBOX (unchecked). COM must be initialised on the
// calling thread.
DialogAnswer AskForDestination(HWND owner, const std::wstring& archive, std::wstring* folder,
                               bool* namedAfterArchive);

// The folder part of a path: "C:\a\b.qrn" gives "C:\a", "C:\b.qrn" gives
// "C:\"; empty when the path holds no backslash.
std::wstring FolderOfPath(const std::wstring& path);

// The archive's file name without its last extension: "C:\a\game.v2.qrn"
// gives "game.v2"; a name that starts with its only dot keeps it.
std::wstring ArchiveStem(const std::wstring& archive);

// `wide` in the system code page (the program's paths are 8-bit). False when
// the code page cannot hold every character of it: a path that came back
// changed would name another file, or none.
bool ToSystemCodePage(const std::wstring& wide, std::string* narrow);

// The whole bare start, on the user-interface thread (COM is initialised
// there, apartment-threaded, while the dialogs are open): asks for both paths, makes the folder named after
// the archive when the checkbox asks for it, and fills `launchArgs` (its
// paths on the heap, living as long as the process). Returns the exit code
// to end with, or EXIT_ALL_DONE when the run can start: EXIT_QUIT for
// Cancel, for a dialog that cannot be shown and for a path the code page
// cannot hold (with a box); EXIT_UNUSABLE when the named folder cannot be
// made (with a box).
int ChooseRunPaths(HWND owner, LaunchArgs* launchArgs);

// The second half of it, for an archive given on the command line (--ask,
// the archive's open verb): the folder picker opened in the archive's
// folder, with its checkbox; fills launchArgs->destinationFolder. Returns
// the exit code as ChooseRunPaths does.
int ChooseDestination(HWND owner, LaunchArgs* launchArgs);
