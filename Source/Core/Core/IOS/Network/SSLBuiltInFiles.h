#pragma once

// The values this build gives the SSL device's built-in certificate files and its random
// generator. The digests of the certificate files users copy into their NAND are not known to
// this build, so the built-in files are refused (with the "invalid" alert) until a digest is
// filled in here; tests give digests of their own files through NetSSLDevice::SetExpectedDigests.

#include <array>
#include <optional>
#include <string_view>

#include "Common/CommonTypes.h"

namespace IOS::HLE::SSLBuiltIn
{
using Digest = std::array<u8, 32>;

// SHA-256 of "/rootca.pem", "/clientca.pem" and "/clientcakey.pem" in the NAND root.
inline constexpr std::optional<Digest> kRootCADigest = std::nullopt;
inline constexpr std::optional<Digest> kClientCertDigest = std::nullopt;
inline constexpr std::optional<Digest> kClientKeyDigest = std::nullopt;

// Given to every context's CTR-DRBG seeding, without a NUL.
inline constexpr std::string_view kPersonalisation = "VelmoraSL";
static_assert(kPersonalisation.size() == 9);

// The guide for setting up Wii networking that the certificate alerts point to; empty: the
// alerts name no address.
inline constexpr std::string_view kNetworkGuideAddress = "";
} // namespace IOS::HLE::SSLBuiltIn
