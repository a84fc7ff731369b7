// Basic Windows-style word types and calling-convention macros, declared here so that
// product code compiles the same way for the Windows targets and the native test builds.
#pragma once

#include <stdint.h>

typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t DWORD64;
typedef uint32_t ULONG;
typedef uintptr_t ULONG_PTR;
typedef void *HANDLE;
typedef void *HMODULE;
typedef void *HINSTANCE;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// On 32-bit Windows every interface function of the drivers, the host and the system
// library uses the stdcall convention; x86-64 Windows and the native builds have one
// convention only.
#if defined(_WIN32) && !defined(_WIN64)
#define PLATFORM_STDCALL __attribute__((stdcall))
#else
#define PLATFORM_STDCALL
#endif

#if defined(_WIN32)
#define PLATFORM_DLLIMPORT __declspec(dllimport)
#define PLATFORM_DLLEXPORT __declspec(dllexport)
#else
#define PLATFORM_DLLIMPORT
#define PLATFORM_DLLEXPORT __attribute__((visibility("default")))
#endif

// Physical address as the driver takes it: 32 bits in 32-bit processes, 64 bits in
// 64-bit ones.
#if defined(_WIN64) || (!defined(_WIN32) && UINTPTR_MAX > 0xFFFFFFFFu)
typedef DWORD64 PHYS_ADDR;
#else
typedef DWORD PHYS_ADDR;
#endif
