/*
 * Declares an incremental SHA-1 interface, fed through Update and closed by Finish, plus one-shot
 * helpers for data already in memory.
 */
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "Common/CommonTypes.h"

namespace Common::SHA1
{
static constexpr size_t DIGEST_LEN = 20;
using Digest = std::array<u8, DIGEST_LEN>;

class Context
{
public:
  virtual ~Context() = default;
  virtual void Update(const u8* msg, size_t len) = 0;
  virtual Digest Finish() = 0;
  virtual bool IsAccelerated() const = 0;

  // An override of the other Update hides this overload in the derived class unless it adds a
  // using-declaration.
  void Update(std::span<const u8> msg) { Update(msg.data(), msg.size()); }
};

// The processor's SHA path when the host has it, else the portable one.
std::unique_ptr<Context> CreateContext();

Digest CalculateDigest(const u8* msg, size_t len);
inline Digest CalculateDigest(std::span<const u8> msg)
{
  return CalculateDigest(msg.data(), msg.size());
}

std::string DigestToString(const Digest& digest);
} // namespace Common::SHA1
