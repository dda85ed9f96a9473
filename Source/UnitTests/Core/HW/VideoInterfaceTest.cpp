#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/HW/VideoInterface.h"
#include "TestSupport/HW/BlockFixture.h"
#include "TestSupport/LogCapture.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoEvents.h"

namespace
{
constexpr u32 kBase = 0x0C002000;

struct OutputXFB
{
  u32 address, width, stride, height;
  bool operator==(const OutputXFB&) const = default;
};

// A backend whose presenter only records the fields it is handed.
class RecordingBackend final : public VideoBackendBase
{
public:
  RecordingBackend() { m_initialized = true; }
  bool Initialize(VideoCommon::ConsoleServices&, const WindowSystemInfo&) override { return true; }
  void Shutdown() override {}
  std::string GetName() const override { return "Recording"; }
  void InitBackendInfo(const WindowSystemInfo&) override {}
  std::vector<OutputXFB> fields;

protected:
  void PresentXFB(u32 address, u32 width, u32 stride, u32 height, u64) override
  {
    fields.push_back({address, width, stride, height});
  }
};

class VideoInterfaceTest : public BlockFixture
{
protected:
  void TearDown() override
  {
    g_video_backend = nullptr;
    BlockFixture::TearDown();
  }

  u16 Read16(u32 offset) { return Read<u16>(kBase + offset); }
  void Write16(u32 offset, u16 value) { Write<u16>(kBase + offset, value); }
  void Write32(u32 offset, u32 value) { Write<u32>(kBase + offset, value); }

  // Runs whole fields of emulated time, acknowledging each display interrupt as a guest
  // handler would; returns the interrupts taken.
  u32 RunFields(u32 fields)
  {
    u32 interrupts = 0;
    const u32 per_half_line = m_vi.GetTicksPerHalfLine();
    // Half a half-line off the events, so that none falls on the window's edges.
    AdvanceTicks(per_half_line / 2);
    const u32 half_lines = fields * m_vi.GetHalfLinesPerOddField();
    for (u32 i = 0; i < half_lines; ++i)
    {
      AdvanceTicks(per_half_line);
      if (!InterruptRaised(ProcessorInterface::INT_CAUSE_VI))
        continue;
      ++interrupts;
      for (u32 reg = 0x30; reg < 0x40; reg += 4)
        Write16(reg, Read16(reg) & 0x7FFF);
    }
    return interrupts;
  }

  VideoInterface::VideoInterfaceManager& m_vi = m_system.GetVideoInterface();
};
} // namespace

TEST_F(VideoInterfaceTest, RegistersFollowTheirWriteRules)
{
  LogCapture log({"VI", "MI"});
  const RegisterCase cases[] = {
      {"vertical timing keeps every bit", kBase + 0x00, 16, true, 0xC0F6, 0xC0F6},
      {"display config: reset bit drops, high bits keep", kBase + 0x02, 16, true, 0xFFFF, 0x03FD},
      {"display interrupts were zeroed by the reset", kBase + 0x30, 16, false, 0, 0},
      {"XFB at 0x20000000 and above loses its page bit", kBase + 0x1C, 16, true, 0x3000, 0x2000},
      {"XFB below keeps it", kBase + 0x1C, 16, true, 0x1000, 0x1000},
      {"XFB low half is direct", kBase + 0x1E, 16, true, 0xBEEF, 0xBEEF},
      {"bottom-right XFB high half", kBase + 0x28, 16, true, 0x3456, 0x2456},
      {"beam position writes change nothing", kBase + 0x2C, 16, true, 0x1234, 1},
      {"display interrupt high half", kBase + 0x34, 16, true, 0x1001, 0x1001},
      {"horizontal scaling width", kBase + 0x48, 16, true, 0x2828, 0x2828},
      {"filter table 6 low half", kBase + 0x66, 16, true, 0x5A5A, 0x5A5A},
      {"unknown AA register", kBase + 0x68, 16, true, 0x00FF, 0x00FF},
      {"border blank start", kBase + 0x74, 16, true, 0x8001, 0x8001},
      {"word access is two halves", kBase + 0x40, 32, true, 0x12345678, 0x12345678},
      {"byte read of the high half", kBase + 0x40, 8, false, 0, 0x12},
      {"byte read of the low half", kBase + 0x43, 8, false, 0, 0x78},
      {"byte writes are invalid", kBase + 0x41, 8, true, 0xFF, 0x34},
      {"unlisted offsets read 0", kBase + 0x7E, 16, true, 0xFFFF, 0},
  };
  CheckRegisters(cases);
  EXPECT_TRUE(log.Contains("Changing vertical beam position to 0x1234 - not documented or "
                           "implemented yet"));
  EXPECT_TRUE(log.Contains("Writing to the unknown AA register (hi)"));
  EXPECT_TRUE(log.Contains("Trying to write 8 bits to an invalid MMIO (addr=0c002041"));
  EXPECT_TRUE(log.Contains("Trying to read 16 bits from an invalid MMIO (addr=0c00207e)"));
}

TEST_F(VideoInterfaceTest, PresetTimingForBothClocks)
{
  EXPECT_EQ(m_vi.GetHalfLinesPerOddField(), 525u);
  EXPECT_EQ(m_vi.GetHalfLinesPerEvenField(), 525u);
  EXPECT_EQ(m_vi.GetOddFieldFirstHalfLine(), 520u);
  EXPECT_EQ(m_vi.GetOddFieldLastHalfLine(), 519u);
  EXPECT_EQ(m_vi.GetEvenFieldFirstHalfLine(), 1045u);
  // An unknown region starts on the 27 MHz clock.
  EXPECT_EQ(m_vi.GetTicksPerSample(), 36u);
  EXPECT_EQ(m_vi.GetTicksPerHalfLine(), 15444u);
  Write16(0x6C, 1);
  EXPECT_EQ(m_vi.GetTicksPerSample(), 18u);
  EXPECT_EQ(m_vi.GetTicksPerHalfLine(), 7722u);
  EXPECT_EQ(Read<u32>(kBase + 0x30), 0x110701AEu)
      << "display interrupt 0: enabled, VCT 263, HCT 430";

  Config::SetCurrent(Config::MAIN_VI_OVERCLOCK_ENABLE, true);
  Config::SetCurrent(Config::MAIN_VI_OVERCLOCK, 2.0f);
  const float aspect = m_vi.GetAspectRatio();
  EXPECT_EQ(m_vi.GetTicksPerHalfLine(), 3861u);
  EXPECT_NEAR(m_vi.GetTargetRefreshRate(), 2 * 486000000.0 / (2 * 525 * 3861), 1e-9);
  Config::SetCurrent(Config::MAIN_VI_OVERCLOCK_ENABLE, false);
  EXPECT_EQ(m_vi.GetAspectRatio(), aspect) << "the overclock does not change the shape";
}

TEST_F(VideoInterfaceTest, OneInterruptPerFieldAtTheModesRate)
{
  struct Mode
  {
    const char* name;
    // Vertical timing, odd and even blanking, horizontal timing 0 low half, clock.
    u16 vtr;
    u32 vto, vte;
    u16 hlw;
    u16 clock;
    // The display interrupt that starts the even field.
    u32 di0;
    double fields_per_second;
  };
  const Mode modes[] = {
      {"NTSC 480i", (240 << 4) | 6, (3u << 16) | 24, (2u << 16) | 25, 429, 0,
       (1u << 28) | (263u << 16) | 430, 486000000.0 / (525 * 15444)},
      {"PAL 576i", (287 << 4) | 5, (1u << 16) | 35, (1u << 16) | 35, 432, 0,
       (1u << 28) | (313u << 16) | 433, 50.0},
      {"NTSC 480p on the 54 MHz clock", (240 << 4) | 6, (3u << 16) | 24, (2u << 16) | 25, 429, 1,
       (1u << 28) | (263u << 16) | 430, 486000000.0 / (525 * 7722)},
  };
  for (const Mode& mode : modes)
  {
    SCOPED_TRACE(mode.name);
    Write16(0x00, mode.vtr);
    Write32(0x0C, mode.vto);
    Write32(0x10, mode.vte);
    Write16(0x06, mode.hlw);
    Write16(0x6C, mode.clock);
    Write32(0x30, mode.di0);
    Write32(0x34, (1u << 28) | (1u << 16) | 1);
    ASSERT_EQ(m_vi.GetHalfLinesPerOddField(), m_vi.GetHalfLinesPerEvenField());
    EXPECT_NEAR(m_vi.GetTargetRefreshRate(), mode.fields_per_second, 1e-6);

    u32 ends = 0;
    const Common::EventHook hook = VideoEvents::VIEndFieldEvent.Register([&ends] { ++ends; });
    const s64 start = m_system.GetCoreTiming().GetTicks();
    const u32 interrupts = RunFields(120);
    const s64 elapsed = m_system.GetCoreTiming().GetTicks() - start;
    EXPECT_EQ(interrupts, 120u);
    EXPECT_EQ(ends, 120u);
    EXPECT_NEAR(static_cast<double>(elapsed), 120 * 486000000.0 / mode.fields_per_second,
                m_vi.GetTicksPerHalfLine());
  }
}

TEST_F(VideoInterfaceTest, FinishedFieldsHandTheirFramebufferToTheBackend)
{
  RecordingBackend backend;
  g_video_backend = &backend;
  Write16(0x00, (240 << 4) | 6);
  Write32(0x0C, (3u << 16) | 24);
  Write32(0x10, (2u << 16) | 25);
  Write16(0x48, (40 << 8) | 40); // 640 pixels, 1280-byte stride
  Write32(0x1C, 0x00100000);
  Write32(0x24, 0x00200000);
  RunFields(2);
  const std::vector<OutputXFB> progressive{{0x00100000, 640, 1280, 240},
                                           {0x00200000, 640, 1280, 240}};
  EXPECT_EQ(backend.fields, progressive);

  // An interlaced framebuffer (stride twice the width) in 32-byte units: each field is shown
  // at full height, the even field (whose blanking is one half-line longer) from half a
  // stride earlier.
  backend.fields.clear();
  Write16(0x48, (40 << 8) | 80);
  Write32(0x1C, 0x10000000 | (0x00100000 >> 5));
  Write32(0x24, 0x00100A00 >> 5);
  RunFields(2);
  const std::vector<OutputXFB> interlaced{{0x00100000, 640, 1280, 480},
                                          {0x00100A00 - 1280, 640, 1280, 480}};
  EXPECT_EQ(backend.fields, interlaced);

  backend.fields.clear();
  Write32(0x1C, 0);
  Write32(0x24, 0);
  RunFields(2);
  EXPECT_TRUE(backend.fields.empty()) << "an XFB address of 0 shows nothing";
}

TEST_F(VideoInterfaceTest, SavestateRoundTrips)
{
  Write16(0x00, (240 << 4) | 6);
  Write32(0x1C, 0x10012345);
  RunFields(1);
  const u32 half_line = m_vi.GetHalfLineCount();
  const std::vector<u8> saved = ExpectRoundTrip(m_vi);
  EXPECT_EQ(saved.size(),
            2 + 2 + 4 * 10 + 16 + 8 + 2 + 2 + 28 + 4 + 2 + 2 + 2 + 4 + 8 + 4 + 4 + 8 + 4 + 4 + 16u);
  m_vi.Preset(false);
  std::vector<u8> copy = saved;
  ASSERT_TRUE(LoadFromBuffer(copy, [this](PointerWrap& p) { m_vi.DoState(p); }));
  EXPECT_EQ(Read<u32>(kBase + 0x1C), 0x10012345u);
  EXPECT_EQ(m_vi.GetHalfLineCount(), half_line);
}
