// The standard and library headers nearly every file of a library includes, precompiled once per
// target (cmake/VelmoraPrecompiledHeaders.cmake). They stay system headers when loaded from the
// precompiled form, so warnings inside them stay quiet as when a file includes them itself.
#pragma once
#pragma GCC system_header

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
