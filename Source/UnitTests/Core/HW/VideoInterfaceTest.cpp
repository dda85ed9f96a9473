#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "Core/CoreTiming.h"
#include "Core/HW/HW.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/HW/SystemTimers.h"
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
  std::vector<u64> field_ticks;

protected:
  void PresentXFB(u32 address, u32 width, u32 stride, u32 height, u64 ticks) override
  {
    fields.push_back({address, width, stride, height});
    field_ticks.push_back(ticks);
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

namespace
{
// One thing the guest or the host saw: what, when (ticks since the run's start) and its value.
struct Seen
{
  s64 tick;
  std::string what;
  u64 value;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& seen)
{
  return os << seen.what << " = " << seen.value << " at tick " << seen.tick;
}

// The first difference, if any.
void ExpectSame(const std::vector<Seen>& seen, const std::vector<Seen>& expected)
{
  const auto [a, b] = std::mismatch(seen.begin(), seen.end(), expected.begin(), expected.end());
  if (a != seen.end() || b != expected.end())
  {
    ADD_FAILURE() << "entry " << (a - seen.begin()) << ": "
                  << (a == seen.end() ? std::string("(none)") : ::testing::PrintToString(*a))
                  << " where the stepping has "
                  << (b == expected.end() ? std::string("(none)") : ::testing::PrintToString(*b));
  }
}

// The half-lines between the VI's events are counted from the ticks. The same guest-visible
// sequence runs twice from a fresh machine, once with an event at every half-line (the stepping
// every value must agree with) and once with the sparse events, through CPU-like blocks that
// charge their cycles at their end and end the slice when the downcount runs out: every value
// read and every field and poll must come at the same tick.
class VideoInterfaceHalfLineTest : public VideoInterfaceTest
{
protected:
  struct Run
  {
    std::vector<Seen> seen;
    // How often the pending half-line event moved: about once per event.
    u32 events = 0;
    std::vector<u8> midway_state;
    // The VI's own part of it, which holds the half-line count as the stepping has it.
    std::vector<u8> midway_vi;
  };

  // The state a savestate holds for this: the scheduler, the VI and the CPU's downcount, in the
  // savestate's order.
  void DoState(PointerWrap& p)
  {
    m_system.GetCoreTiming().DoState(p);
    m_vi.DoState(p);
    p.Do(m_ppc.cycles_left);
  }

  std::optional<s64> PendingHalfLineEvent() const
  {
    for (const CoreTiming::Event& event : m_system.GetCoreTiming().GetPendingEvents())
    {
      if (*event.type->name == "VICallback")
        return event.time;
    }
    return std::nullopt;
  }

  Run RunSequence(bool every_half_line, const std::vector<u8>* load_midway)
  {
    HW::Shutdown(m_system);
    HW::Init(m_system);
    m_vi.SetEventAtEveryHalfLine(every_half_line);
    CoreTiming::CoreTimingManager& core_timing = m_system.GetCoreTiming();
    core_timing.Advance();

    Run run;
    const auto note = [&](std::string what, u64 value) {
      run.seen.push_back({core_timing.GetTicks(), std::move(what), value});
    };
    RecordingBackend backend;
    g_video_backend = &backend;
    const Common::EventHook hook =
        VideoEvents::VIEndFieldEvent.Register([&] { note("field end", 0); });

    // NTSC 480i, four display interrupts (one at a half-line's second half, one disabled, one
    // that never matches), the framebuffers, SI polls every 120 lines and the VI's interrupt
    // unmasked.
    Write16(0x00, (240 << 4) | 6);
    Write32(0x0C, (3u << 16) | 24);
    Write32(0x10, (2u << 16) | 25);
    Write16(0x06, 429);
    Write32(0x30, (1u << 28) | (263u << 16) | 430);
    Write32(0x34, (1u << 28) | (1u << 16) | 1);
    Write32(0x38, (100u << 16) | 200);
    Write32(0x3C, (1u << 28) | (700u << 16) | 1);
    Write16(0x48, (40 << 8) | 40);
    Write32(0x1C, 0x00100000);
    Write32(0x24, 0x00200000);
    Write<u32>(0x0C006430, (120u << 16) | (1 << 8) | 0xF0);
    Write<u32>(0x0C003000 | ProcessorInterface::PI_INTERRUPT_MASK,
               ProcessorInterface::INT_CAUSE_VI);

    // Fields are shown from their first half-line, then (in the last field) at their end.
    const bool early_output = Config::Get(Config::GFX_HACK_EARLY_XFB_OUTPUT);
    std::mt19937 random(1234);
    std::uniform_int_distribution<s32> block(1, 900);
    std::optional<s64> scheduled;
    const s64 field = m_vi.GetTicksPerOddField();
    // Timing changes mid-field, each at the first block past its tick.
    const std::pair<s64, std::function<void()>> changes[] = {
        {field / 3, [&] { Write16(0x06, 440); }},
        {field / 2, [&] { Write16(0x32, 0x01B0); }},
        {field * 2 / 3, [&] { Write16(0x3A, 300); }},
        {field, [&] { Write16(0x00, (230 << 4) | 6); }},
        {field * 4 / 3, [&] { Write16(0x6C, 1); }},
        // Another device's interrupt, which the guest leaves unanswered a while.
        {field * 3 / 2,
         [&]
         {
           Write<u32>(0x0C003000 | ProcessorInterface::PI_INTERRUPT_MASK,
                      ProcessorInterface::INT_CAUSE_VI | ProcessorInterface::INT_CAUSE_DSP);
           m_system.GetProcessorInterface().SetInterrupt(ProcessorInterface::INT_CAUSE_DSP, true);
         }},
        {field * 5 / 3, [&] { Write16(0x02, Read16(0x02) | 2); }},
        {field * 7 / 4,
         [&] {
           m_system.GetProcessorInterface().SetInterrupt(ProcessorInterface::INT_CAUSE_DSP, false);
         }},
        {field * 2, [&] { Write32(0x30, (1u << 28) | (120u << 16) | 10); }},
        {field * 7 / 3, [&] { Write32(0x10, (2u << 16) | 30); }},
        // Early in the even field, where it moves the even field's first half-line (shown
        // early) from behind the beam to ahead of it.
        {field * 8 / 3,
         [&]
         {
           while (Read16(0x2C) != 300)
           {
             m_ppc.cycles_left -= block(random);
             if (m_ppc.cycles_left <= 0)
               core_timing.Advance();
           }
           m_vi.FakeVIUpdate(0x00300000, 640, 1280, 400);
         }},
        {field * 10 / 3, [&] { m_system.GetSystemTimers().SelectCPUClock(1); }},
        {field * 7 / 2, [&] { Write16(0x06, 429); }},
        {field * 11 / 3, [&] { Write16(0x6C, 0); }},
        {field * 4, [&] { Config::SetCurrent(Config::GFX_HACK_EARLY_XFB_OUTPUT, !early_output); }},
    };
    // When the guest answers the interrupt it took; negative while none waits.
    s64 answer_at = -1;
    std::size_t next_change = 0;
    bool saved = false;
    bool loaded = false;
    const s64 end = field * 5;
    while (core_timing.GetTicks() < end)
    {
      const s64 now = core_timing.GetTicks();
      if (next_change < std::size(changes) && now >= changes[next_change].first)
        changes[next_change++].second();
      if (!saved && now >= field * 3 / 4)
      {
        // A round trip mid-field, with the machine moved on meanwhile.
        saved = true;
        std::vector<u8> state = SaveToBuffer([this](PointerWrap& p) { DoState(p); });
        m_vi.Preset(false);
        m_ppc.cycles_left = 1;
        core_timing.Advance();
        EXPECT_TRUE(LoadFromBuffer(state, [this](PointerWrap& p) { DoState(p); }));
      }
      if (!loaded && now >= field * 9 / 4)
      {
        loaded = true;
        // Half-lines pass unread before the save.
        const s64 unread_until = now + 3 * s64{m_vi.GetTicksPerHalfLine()};
        while (core_timing.GetTicks() < unread_until)
        {
          m_ppc.cycles_left -= block(random);
          if (m_ppc.cycles_left <= 0)
            core_timing.Advance();
        }
        run.midway_state = SaveToBuffer([this](PointerWrap& p) { DoState(p); });
        run.midway_vi = SaveToBuffer([this](PointerWrap& p) { m_vi.DoState(p); });
        if (load_midway != nullptr)
        {
          std::vector<u8> state = *load_midway;
          EXPECT_TRUE(LoadFromBuffer(state, [this](PointerWrap& p) { DoState(p); }));
        }
      }
      const s32 cycles = block(random);
      // Now and then the guest reads the beam, the display interrupts and the SI.
      if (cycles % 7 == 0)
      {
        note("vertical beam", Read16(0x2C));
        note("horizontal beam", Read16(0x2E));
      }
      if (cycles % 11 == 0)
      {
        for (u32 reg = 0x30; reg < 0x40; reg += 4)
          note("display interrupt", Read<u32>(kBase + reg));
        note("SI status", Read<u32>(0x0C006438));
        note("SI channel 0", Read<u32>(0x0C006404));
      }
      // The processor takes a raised interrupt (which clears its pending bit) and the guest
      // answers it a while later, often more than a half-line later.
      if ((m_ppc.pending_exceptions & PowerPC::ExceptionBit::External) != 0)
      {
        m_ppc.pending_exceptions &= ~PowerPC::ExceptionBit::External;
        note("interrupt taken", m_system.GetProcessorInterface().GetInterruptCause());
        if (answer_at < 0)
          answer_at = now + block(random) * 40;
      }
      if (answer_at >= 0 && now >= answer_at)
      {
        answer_at = -1;
        for (u32 reg = 0x30; reg < 0x40; reg += 4)
          Write16(reg, Read16(reg) & 0x7FFF);
      }
      m_ppc.cycles_left -= cycles;
      if (m_ppc.cycles_left <= 0)
        core_timing.Advance();
      const std::optional<s64> pending = PendingHalfLineEvent();
      if (pending != scheduled)
      {
        scheduled = pending;
        ++run.events;
      }
    }
    for (std::size_t i = 0; i < backend.fields.size(); ++i)
    {
      run.seen.push_back(
          {static_cast<s64>(backend.field_ticks[i]), "field output", backend.fields[i].address});
    }
    Config::SetCurrent(Config::GFX_HACK_EARLY_XFB_OUTPUT, early_output);
    g_video_backend = nullptr;
    return run;
  }
};
} // namespace

TEST_F(VideoInterfaceHalfLineTest, SparseEventsSeeWhatEveryHalfLineSees)
{
  const Run dense = RunSequence(true, nullptr);
  const Run sparse = RunSequence(false, nullptr);
  ExpectSame(sparse.seen, dense.seen);
  EXPECT_EQ(sparse.midway_vi, dense.midway_vi);
  EXPECT_GT(std::count_if(dense.seen.begin(), dense.seen.end(),
                          [](const Seen& s) { return s.what == "field end"; }),
            4);
  EXPECT_GT(std::count_if(dense.seen.begin(), dense.seen.end(),
                          [](const Seen& s) { return s.what == "interrupt taken"; }),
            8);
  EXPECT_LT(sparse.events * 5, dense.events) << "the events are not sparse";

  // A savestate of the per-half-line stepping, loaded midway, goes on the same.
  const Run loaded = RunSequence(false, &dense.midway_state);
  ExpectSame(loaded.seen, dense.seen);
}
