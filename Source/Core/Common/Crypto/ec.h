#pragma once

#include <array>
#include <span>

#include "Common/CommonTypes.h"

// Keys, key agreement and ECDSA on the binary curve sect233r1. Field elements and scalars
// are 30 big-endian bytes; a point is x then y (60 bytes), all zero for the point at infinity.
namespace Common::ec
{
using PrivateKey = std::array<u8, 30>;
using Point = std::array<u8, 60>;
using PublicKey = Point;
using Signature = std::array<u8, 60>;

PublicKey PrivToPub(std::span<const u8, 30> private_key);
// k * Q; callers take the bytes they need from the point.
Point ComputeSharedSecret(std::span<const u8, 30> private_key, std::span<const u8, 60> public_key);
Signature Sign(std::span<const u8, 30> private_key, std::span<const u8, 20> hash);
bool VerifySignature(std::span<const u8, 60> public_key, std::span<const u8, 60> signature,
                     std::span<const u8, 20> hash);
} // namespace Common::ec
