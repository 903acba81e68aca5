#pragma once

// Calling convention of every function pointer that crosses the module boundary.
// Nothing on Linux and other System V platforms; cdecl on Windows.
#if !defined(CLAP_ABI)
#if defined(_WIN32) || defined(__CYGWIN__)
#define CLAP_ABI __cdecl
#else
#define CLAP_ABI
#endif
#endif

// Marks the one symbol a module exports (clap_entry).
#if !defined(CLAP_EXPORT)
#if defined(_WIN32) || defined(__CYGWIN__)
#define CLAP_EXPORT __declspec(dllexport)
#elif (defined(__GNUC__) && (__GNUC__ >= 4)) || defined(__clang__)
#define CLAP_EXPORT __attribute__((visibility("default")))
#else
#define CLAP_EXPORT
#endif
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
#define CLAP_CONSTEXPR constexpr
#else
#define CLAP_CONSTEXPR
#endif

#if defined(__cplusplus) && __cplusplus >= 201703L
#define CLAP_NODISCARD [[nodiscard]]
#else
#define CLAP_NODISCARD
#endif
