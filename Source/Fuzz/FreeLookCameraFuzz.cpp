// The free-look camera's savestate section. The first byte chooses the configured control type
// (or none); the rest is the section. A section loads only when it holds the configured type
// and all of the controller's fields; anything else leaves the camera exactly as it was.
#include <cstring>
#include <memory>
#include <optional>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Core/Config/FreeLookSettings.h"
#include "FuzzSupport.h"
#include "VideoCommon/Presentation/FreeLookCamera.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

namespace
{
// The configured type for each value of the first byte; the last one leaves the camera
// unconfigured, so that no type is stored.
constexpr int kConfiguredTypes[] = {0, 1, 2, 7, -1};
constexpr std::size_t kNoType = 4;

void Setup()
{
  static const bool done = []
  {
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
    return true;
  }();
  (void)done;
}

Fuzz::Bytes Save(FreeLookCamera& camera)
{
  u8 base = 0;
  u8* end = &base;
  PointerWrap measure(&end, &base, PointerWrap::Mode::Measure);
  camera.DoState(measure);
  const std::size_t size = static_cast<std::size_t>(end - &base);
  // One byte more than the section, so that the stream never starts at a null pointer.
  Fuzz::Bytes bytes(size + 1);
  u8* ptr = bytes.data();
  PointerWrap write(&ptr, size, PointerWrap::Mode::Write);
  camera.DoState(write);
  if (write.GetMode() != PointerWrap::Mode::Write || ptr != bytes.data() + size)
    Fuzz::Fail("the section does not save in its measured size");
  bytes.resize(size);
  return bytes;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  Setup();
  std::vector<Bytes> seeds;
  for (std::size_t choice = 0; choice <= kNoType; ++choice)
  {
    FreeLookCamera camera;
    if (choice != kNoType)
    {
      Config::SetCurrent(Config::FL1_CONTROL_TYPE, kConfiguredTypes[choice]);
      camera.RefreshConfig();
    }
    camera.GetController()->MoveForward(-2);
    camera.GetController()->Rotate(Common::Vec3{0.5f, 0.25f, 0});
    Bytes seed{static_cast<u8>(choice)};
    const Bytes state = Save(camera);
    seed.insert(seed.end(), state.begin(), state.end());
    seeds.push_back(seed);
  }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  Setup();
  const std::size_t choice = data[0] % std::size(kConfiguredTypes);
  FreeLookCamera camera;
  if (choice != kNoType)
  {
    Config::SetCurrent(Config::FL1_CONTROL_TYPE, kConfiguredTypes[choice]);
    camera.RefreshConfig();
  }
  const std::optional<FreeLookControlType> type = camera.GetControlType();
  const Fuzz::Bytes before = Save(camera);

  // The section's bytes and one more, so that an empty section is not a null pointer.
  Fuzz::Bytes input(data + 1, data + size);
  input.push_back(0);
  u8* ptr = input.data();
  PointerWrap p(&ptr, input.size() - 1, PointerWrap::Mode::Read);
  camera.DoState(p);
  const bool loaded = p.IsReadMode();
  // A refused section tells the user on screen; nothing draws here.
  OSD::ClearMessages();

  if (camera.GetControlType() != type)
    Fuzz::Fail("a load changed the configured control type");
  const Fuzz::Bytes after = Save(camera);
  if (!loaded)
  {
    if (after != before)
      Fuzz::Fail("a refused section changed the camera");
    return 0;
  }
  // The presence flag is stored as any non-zero byte and saved as 1; the rest comes back as
  // it was read.
  if (after.size() > input.size() - 1 || (after[0] != 0) != (input[0] != 0) ||
      std::memcmp(after.data() + 1, input.data() + 1, after.size() - 1) != 0)
  {
    Fuzz::Fail("a loaded section does not save back as read");
  }
  return 0;
}
