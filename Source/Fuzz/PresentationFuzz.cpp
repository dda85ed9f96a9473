// The presentation side's inputs: the option block of a user post-processing shader (parsed,
// declared as uniforms and filled into the uniform bytes), and the savestate sections of the
// presenter and the widescreen manager. The first byte chooses; the rest is the input.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/MsgHandler.h"
#include "Core/System.h"
#include "FuzzSupport.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/NullGfx.h"
#include "VideoCommon/Backend/NullTexture.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Presentation/PostProcessing.h"
#include "VideoCommon/Presentation/Present.h"
#include "VideoCommon/Presentation/Widescreen.h"

namespace
{
enum Target : u8
{
  kOptions = 0,
  kPresenterState = 1,
  kWidescreenState = 2,
};

// Assertions on option lists of more than four values report and continue.
bool Continue(const char*, const char*, bool, Common::MsgType)
{
  return true;
}

VideoCommon::ConsoleServices& Console()
{
  static VideoCommon::ConsoleServices& console = []() -> VideoCommon::ConsoleServices&
  {
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
    Common::RegisterMsgAlertHandler(&Continue);
    g_backend_info.api_type = APIType::Vulkan;
    g_gfx = std::make_unique<Null::NullGfx>();
    return Core::System::GetInstance().GetVideoConsole();
  }();
  return console;
}

void FuzzOptions(std::string_view code)
{
  VideoCommon::PostProcessing post;
  VideoCommon::PostProcessingConfiguration& config = *post.GetConfig();
  config.LoadOptions(code);

  const std::string header = post.GetUniformBufferHeader(true);
  if (!header.ends_with("};\n\n"))
    Fuzz::Fail("the uniform block is not closed");
  // Every option declares one 16-byte slot: four members.
  for (const auto& [name, option] : config.GetOptions())
  {
    if (header.find(name + ";\n") == std::string::npos)
      Fuzz::Fail("an option is not declared");
  }

  const Null::NullTexture texture(TextureConfig(64, 32, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                                                AbstractTextureType::Texture_2DArray));
  const std::size_t size =
      config.HasOptions()
          ? VideoCommon::PostProcessing::kOptionsOffset +
                config.GetOptions().size() * VideoCommon::PostProcessing::kOptionSlotBytes
          : VideoCommon::PostProcessing::kFixedUniformBytes;
  // The buffer is exactly the block; the sanitizer catches a write past it.
  auto bytes = std::make_unique<u8[]>(size);
  post.FillUniformBuffer({0, 0, 64, 32}, &texture, -1, {0, 0, 64, 32}, {0, 0, 64, 32}, bytes.get(),
                         true, false);
  if (config.IsDirty())
    Fuzz::Fail("filling the uniforms left the options dirty");
}

// A load reads the section's fixed size or switches to measuring; what loaded saves again in
// that size.
template <typename Object>
void FuzzState(Object& object, const u8* data, std::size_t size, std::size_t state_size)
{
  Fuzz::Bytes input(data, data + size);
  // A savestate buffer is never null, also when it is empty.
  input.reserve(1);
  u8* ptr = input.data();
  PointerWrap p(&ptr, input.size(), PointerWrap::Mode::Read);
  object.DoState(p);
  const bool loaded = p.GetMode() == PointerWrap::Mode::Read;
  if (loaded != (size >= state_size))
    Fuzz::Fail("a load of the wrong size was taken");

  Fuzz::Bytes saved(state_size);
  u8* out = saved.data();
  PointerWrap write(&out, saved.size(), PointerWrap::Mode::Write);
  object.DoState(write);
  if (write.GetMode() != PointerWrap::Mode::Write || out != saved.data() + saved.size())
    Fuzz::Fail("the section does not save in its size");
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  const std::string shader = "[configuration]\n[OptionRangeFloat]\nOptionName = TINT\n"
                             "DefaultValue = 0.25, 0.75\nMinValue = 0, 0\n\n[OptionBool]\n"
                             "OptionName = ON\nDefaultValue = true\n[OptionRangeInteger]\n"
                             "OptionName = N\nDefaultValue = 0x10, -3, 7\n[/configuration]\n";
  Bytes options{kOptions};
  options.insert(options.end(), shader.begin(), shader.end());

  Bytes presenter{kPresenterState};
  presenter.resize(1 + 32);
  PutLE64(presenter, 1, 42);
  PutLE64(presenter, 9, 123456789);
  PutLE32(presenter, 17, 0x00300000);
  PutLE32(presenter, 21, 640);
  PutLE32(presenter, 25, 1280);
  PutLE32(presenter, 29, 480);

  return {options, presenter, Bytes{kWidescreenState, 1}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  VideoCommon::ConsoleServices& console = Console();
  const u8* input = data + 1;
  const std::size_t input_size = size - 1;
  switch (data[0] % 3)
  {
  case kOptions:
    FuzzOptions(std::string_view(reinterpret_cast<const char*>(input), input_size));
    break;
  case kPresenterState:
  {
    VideoCommon::Presenter presenter(console);
    FuzzState(presenter, input, input_size, 32);
    break;
  }
  case kWidescreenState:
  {
    WidescreenManager widescreen(console);
    FuzzState(widescreen, input, input_size, 1);
    break;
  }
  }
  return 0;
}
