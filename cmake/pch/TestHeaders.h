// What a test file includes besides its library's headers, precompiled once per test target.
#pragma once
#pragma GCC system_header

#include "LibraryHeaders.h"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
