#pragma once

#include <cstddef>

#include "Common/CommonTypes.h"

namespace Common
{
// Tiny byte hash: xor each byte in, then rotate left by 3.
u32 HashRotateXor(const u8* data, std::size_t length);

// Fletcher's 32-bit checksum over little-endian 16-bit words (length / 2 of them; an odd last
// byte is not read), both sums started from 0xFFFF.
u32 HashFletcher(const u8* data, std::size_t length);

// zlib's Adler-32, started from 1.
u32 HashAdler32(const u8* data, std::size_t length);

// zlib's CRC-32 (the reflected CRC of zlib and PNG).
u32 StartCRC32();
u32 UpdateCRC32(u32 crc, const u8* data, std::size_t length);
u32 ComputeCRC32(const u8* data, std::size_t length);

// Sampled 64-bit hashes of large buffers: only every step-th 8-byte word is read, with the
// step chosen so that about `samples` words are hashed (0 = every word). The two forms give
// different values; GetHash64 picks one for the whole process from the host processor.
u64 GetHash64(const u8* data, u32 length, u32 samples);
u64 GetCRC32Hash64(const u8* data, u32 length, u32 samples);
u64 GetMurmurHash64(const u8* data, u32 length, u32 samples);
} // namespace Common
