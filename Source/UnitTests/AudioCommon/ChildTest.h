#pragma once

#include <string>

// Runs one test of this program in a fresh child process, with extra environment variables
// ("NAME='value' ..."): libraries read their environment when they load, and the child's
// threads start in a process of its own. True when the test ran and passed.
bool RunChildTest(const std::string& test, const std::string& environment);
// Inside such a child; the child tests skip elsewhere.
bool InChildTest();
