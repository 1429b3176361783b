#pragma once
// The few Windows-style scalar and handle types that the host's interfaces are written in.
// Handles are opaque: the headless host hands them out and compares them, nothing more.

#include <cstdint>

using BOOL = int;
using DWORD = uint32_t;
using UINT = unsigned int;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using HWND = void*;
using HINSTANCE = void*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
