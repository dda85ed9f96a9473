#pragma once

#include <cstddef>
#include <memory>

#include "Common/CommonTypes.h"

// AES-128: reusable CBC contexts (the processor's AES instructions when present) and one-shot
// OFB.
namespace Common::AES
{
constexpr size_t KEY_SIZE = 16;
constexpr size_t BLOCK_SIZE = 16;

class CipherContext
{
public:
  virtual ~CipherContext() = default;
  // CBC over `len` bytes (a multiple of 16; else false and nothing written). A null `iv`
  // means all zeros; `iv_out`, when given, receives the final chaining value so that a
  // following call continues the chain. `buf_in` and `buf_out` may be the same buffer.
  virtual bool Crypt(const u8* iv, u8* iv_out, const u8* buf_in, u8* buf_out, size_t len) const = 0;
};

std::unique_ptr<CipherContext> CreateContextEncrypt(const u8* key);
std::unique_ptr<CipherContext> CreateContextDecrypt(const u8* key);

// OFB over any length; encryption and decryption are the same operation. `iv_out`, when
// given, receives the last keystream block.
void CryptOFB(const u8* key, const u8* iv, u8* iv_out, const u8* buf_in, u8* buf_out, size_t size);
} // namespace Common::AES
