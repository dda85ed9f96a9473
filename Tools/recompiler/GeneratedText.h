#pragma once

#include <string_view>

namespace Recompiler
{
// Reading back the C++ text the generator wrote: where an identifier appears in it, and where it
// may be changed. Both match whole identifiers only, never a longer name that holds this one.
bool IsNameChar(char c);

// Whether text names the identifier at all.
bool MentionsName(std::string_view text, std::string_view name);

// Whether the identifier may be changed somewhere in text: assigned in any way (an FPR half's
// value too), incremented or decremented, or its address taken. A read is not enough; any '&'
// in front of it counts as taking its address, so the answer errs only towards "changed".
bool AssignsName(std::string_view text, std::string_view name);
} // namespace Recompiler
