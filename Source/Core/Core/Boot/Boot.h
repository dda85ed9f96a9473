#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Common/CommonTypes.h"
#include "DiscIO/Enums.h"
#include "DiscIO/VolumeDisc.h"

// A program file the console can start without a disc.
class BootExecutableReader
{
public:
  virtual ~BootExecutableReader() = default;
  virtual bool IsValid() const = 0;
  virtual bool IsWii() const = 0;
};

// The per-session extras of a start.
struct BootSessionData
{
  enum class DeleteSavestateAfterBoot : u8
  {
    No,
    Yes
  };

  BootSessionData() = default;
  BootSessionData(std::optional<std::string> savestate_path,
                  DeleteSavestateAfterBoot delete_savestate);

  const std::optional<std::string>& GetSavestatePath() const { return m_savestate_path; }
  DeleteSavestateAfterBoot GetDeleteSavestate() const { return m_delete_savestate; }

private:
  std::optional<std::string> m_savestate_path;
  DeleteSavestateAfterBoot m_delete_savestate = DeleteSavestateAfterBoot::No;
};

// What the emulated console is to start. Move-only.
struct BootParameters
{
  struct DiscBoot
  {
    std::string path;
    std::unique_ptr<DiscIO::VolumeDisc> volume;
    std::vector<std::string> auto_disc_change_paths;
  };

  struct ExecutableBoot
  {
    std::string path;
    std::unique_ptr<BootExecutableReader> reader;
  };

  struct NandTitleBoot
  {
    u64 id = 0;
  };

  struct IplBoot
  {
    explicit IplBoot(DiscIO::Region region_);
    IplBoot(DiscIO::Region region_, DiscBoot&& disc_);

    std::string path;
    DiscIO::Region region;
    std::optional<DiscBoot> disc;
  };

  struct DffBoot
  {
    std::string dff_path;
  };

  using Parameters = std::variant<DiscBoot, ExecutableBoot, NandTitleBoot, IplBoot, DffBoot>;

  explicit BootParameters(Parameters&& parameters_, BootSessionData&& boot_session_data_ = {});
  BootParameters(BootParameters&&) = default;
  BootParameters& operator=(BootParameters&&) = default;

  Parameters parameters;
  BootSessionData boot_session_data;
};
