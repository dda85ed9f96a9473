#pragma once

// Whether this test binary runs under the address or thread sanitizer, whose runs are many times
// slower: long tables of cases may then take a spread subset, the release run keeping them whole.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
