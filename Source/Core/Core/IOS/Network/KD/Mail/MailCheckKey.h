#pragma once

#include <array>
#include <optional>
#include <string>

#include "Common/CommonTypes.h"

namespace IOS::HLE::NWC24::Mail
{
// The key the mail service proves its check replies with: 20 bytes in "WC24MailCheck.key" of the
// user's configuration folder, a file only the user may read. An installation without one makes
// it from random bytes, so that no two share a key; the mail service the console talks to must
// be given a copy. A file of another size is left as it is and no check can be proven with it.
std::string MailCheckKeyPath();
std::optional<std::array<u8, 20>> GetMailCheckKey();
} // namespace IOS::HLE::NWC24::Mail
