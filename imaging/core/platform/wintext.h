// What every Windows implementation file shares: UTF-8 to the wide strings of the system's calls
// and back, long paths, and the system's error texts. Included by *_windows.cpp files only.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "imaging/core/platform/file.h"

std::wstring IEWideFromUtf8(const std::string& utf8);
std::string IEUtf8FromWide(const wchar_t* text, size_t length);
inline std::string IEUtf8FromWide(const std::wstring& text) { return IEUtf8FromWide(text.data(), text.size()); }

// A UTF-8 path for the system's wide calls; one too long for the classic limit is made absolute and
// given the "\\?\" prefix, which lifts it.
std::wstring IEWidePath(const std::string& utf8);

// ERROR_DIRECTORY_NOT_SUPPORTED, which MinGW's headers lack: what opening a folder as a file gives.
inline constexpr DWORD kIEErrorIsFolder = 336;

// The error the system gives for code (GetLastError's), with its kind and its own words.
TIESysError IESysErrorOf(DWORD code);
