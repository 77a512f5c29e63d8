// The program's entry point, its windows and its worker thread.
#pragma once

#include "platform/win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR argumentText,
                   int showCommand);

void RegisterMainWindowClass(HINSTANCE instance);
bool CreateMainWindows(HINSTANCE instance, int showCommand);
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
DWORD WINAPI WorkerMain(LPVOID parameter);
