/*
 * Declares a read-only view of a texture, filled in once by the constructor and then queried
 * through getters. Callers normally build it with ForStage, check IsDataValid, and then read level
 * 0 through GetData and the smaller levels through MipLevels. Neither the texture nor its
 * iterators own any texels, so the underlying memory has to outlive both.
 */
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <string>

#include "Common/CommonTypes.h"

namespace VideoCommon
{
class ConsoleServices;
}
// The underlying type given here has to match the full definitions of both enums.
enum class TextureFormat : u32;
enum class TLUTFormat : u32;

// One guest texture as a texture stage sees it: where its texels and palette lie, its sizes and
// mip levels, and a name derived only from its size, format and the hashes of its bytes.
class TextureInfo
{
public:
  // The stage's texture registers; guest memory is reached through the console.
  static TextureInfo ForStage(VideoCommon::ConsoleServices& console, u32 stage);

  // `tmem_odd` comes before `tmem_even`, and both have the same type, so swapping them compiles
  // silently and exchanges the banks.
  TextureInfo(u32 stage, std::span<const u8> data, std::span<const u8> palette_data, u32 address,
              TextureFormat texture_format, TLUTFormat palette_format, u32 width, u32 height,
              bool from_tmem, std::span<const u8> tmem_odd, std::span<const u8> tmem_even,
              std::optional<u32> mip_count);

  struct NameDetails
  {
    std::string base_name;
    std::string texture_name;
    std::string palette_name;
    std::string format_name;

    std::string GetFullName() const;
  };
  // Empty texts when the texture's bytes are not all there.
  NameDetails ComputeNameDetails() const;

  struct MipLevel
  {
    // Set when the source still had `texture_size` bytes left. `data` is filled in either way, so
    // check this before reading through it.
    bool valid = false;
    const u8* data = nullptr;
    // Bytes of the level at its expanded size, with partial blocks counted whole.
    u32 texture_size = 0;
    u32 expanded_width = 0;
    u32 raw_width = 0;
    u32 expanded_height = 0;
    u32 raw_height = 0;
    u32 level = 0;
  };

  // Walks levels 1 to the limited mip count, each from the bytes after the level before it.
  class MipLevelIterator
  {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = MipLevel;
    using difference_type = std::ptrdiff_t;
    using pointer = const MipLevel*;
    using reference = const MipLevel&;

    MipLevelIterator(const TextureInfo& parent, u32 level);

    // Refers to the iterator's own level, which the next increment overwrites; copy it to keep it.
    const MipLevel& operator*() const { return m_level; }
    const MipLevel* operator->() const { return &m_level; }
    MipLevelIterator& operator++();
    // Compares level numbers alone, so it is meaningful only between iterators of the same
    // texture.
    bool operator==(const MipLevelIterator& other) const
    {
      return m_level_number == other.m_level_number;
    }

  private:
    void Compute();

    const TextureInfo* m_parent;
    u32 m_level_number;
    bool m_from_tmem;
    // Bytes not yet walked. Textures in texture memory use the two bank spans below instead, odd
    // levels taking from one and even levels from the other.
    std::span<const u8> m_data;
    std::span<const u8> m_tmem_even;
    std::span<const u8> m_tmem_odd;
    MipLevel m_level;
  };

  struct MipLevelRange
  {
    MipLevelIterator first;
    MipLevelIterator last;
    MipLevelIterator begin() const { return first; }
    MipLevelIterator end() const { return last; }
  };
  MipLevelRange MipLevels() const;
  // Level 0 and every valid mip level.
  u32 TotalLevelsSize() const;

  std::span<const u8> GetData() const { return m_data; }
  std::span<const u8> GetPaletteData() const { return m_palette_data; }
  u32 GetRawAddress() const { return m_address; }
  bool IsDataValid() const { return m_data_valid; }
  bool IsFromTmem() const { return m_from_tmem; }
  std::span<const u8> GetTmemOddData() const { return m_tmem_odd; }
  std::span<const u8> GetTmemEvenData() const { return m_tmem_even; }
  TextureFormat GetTextureFormat() const { return m_texture_format; }
  TLUTFormat GetTlutFormat() const { return m_palette_format; }
  bool HasMipMaps() const { return m_mipmaps_enabled; }
  // Counts level 0, so it is 1 when there are no mip levels.
  u32 GetLevelCount() const { return m_limited_mip_count + 1; }
  u32 GetLimitedMipCount() const { return m_limited_mip_count; }
  u32 GetTextureSize() const { return m_texture_size; }
  std::optional<u32> GetPaletteSize() const { return m_palette_size; }
  u32 GetBlockWidth() const { return m_block_width; }
  u32 GetBlockHeight() const { return m_block_height; }
  u32 GetExpandedWidth() const { return m_expanded_width; }
  u32 GetExpandedHeight() const { return m_expanded_height; }
  u32 GetRawWidth() const { return m_raw_width; }
  u32 GetRawHeight() const { return m_raw_height; }
  u32 GetStage() const { return m_stage; }

private:
  std::span<const u8> m_data;
  std::span<const u8> m_palette_data;
  u32 m_address = 0;
  // Covers level 0 and, for palette formats, the palette, but not the mip levels.
  bool m_data_valid = false;
  bool m_from_tmem = false;
  std::span<const u8> m_tmem_even;
  std::span<const u8> m_tmem_odd;
  TextureFormat m_texture_format;
  TLUTFormat m_palette_format;
  bool m_mipmaps_enabled = false;
  // Levels beyond level 0, capped by the larger side: a 64 x 32 texture has at most 6.
  u32 m_limited_mip_count = 0;
  u32 m_texture_size = 0;
  // In bytes; empty for formats without a palette.
  std::optional<u32> m_palette_size;
  u32 m_block_width = 0;
  // The raw width rounded up to whole blocks; sizes in bytes are computed from this.
  u32 m_expanded_width = 0;
  u32 m_raw_width = 0;
  u32 m_block_height = 0;
  u32 m_expanded_height = 0;
  u32 m_raw_height = 0;
  u32 m_stage = 0;
};
