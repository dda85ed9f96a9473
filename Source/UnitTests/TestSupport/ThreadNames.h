#pragma once

#include <string>
#include <vector>

// The names of this process's threads (as the system shows them, cut to 15 bytes).
std::vector<std::string> ThreadNames();
