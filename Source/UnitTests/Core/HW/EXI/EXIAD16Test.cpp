#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "Core/HW/EXI/EXI_DeviceAD16.h"
#include "TestSupport/HW/BlockFixture.h"
#include "TestSupport/LogCapture.h"

namespace
{
using ExpansionInterface::CEXIAD16;

// One immediate transfer: a write of `size` bytes of `data`, or a read that must give `read`.
struct Step
{
  u32 data;
  u32 size;
  std::optional<u32> read;
};

class EXIAD16Test : public BlockFixture
{
protected:
  // The steps in one chip-select period.
  void Run(const std::vector<Step>& steps)
  {
    m_board.SetCS(1);
    for (const Step& step : steps)
    {
      if (step.read)
        EXPECT_EQ(m_board.ImmRead(step.size), *step.read) << std::hex << step.data;
      else
        m_board.ImmWrite(step.data, step.size);
    }
    m_board.SetCS(0);
  }

  CEXIAD16 m_board{m_system};
};

TEST_F(EXIAD16Test, IdentifiesWritesAndReadsItsRegister)
{
  EXPECT_TRUE(m_board.IsPresent());
  // Identify: the first byte after the command returns the guest's own (zero) byte.
  Run({{0x00000000, 1, {}}, {0, 4, 0x00041200}, {0, 1, 0x00000000}});
  Run({{0xA2000000, 1, {}}, {0, 4, 0x04120000}});

  LogCapture capture({"EXI"});
  Run({{0xA0112233, 4, {}}, {0x44000000, 1, {}}});
  EXPECT_TRUE(capture.Contains("AD16 received: 0x44332211"));
  Run({{0xA2000000, 1, {}}, {0, 4, 0x11223344}, {0, 2, 0}});
  // An unknown command answers every byte with the guest's own.
  Run({{0x55000000, 1, {}}, {0, 4, 0}});
  Run({{0xA2000000, 1, {}}, {0, 4, 0x11223344}});

  const std::vector<u8> saved = ExpectRoundTrip(m_board);
  EXPECT_EQ(saved.size(), 12u) << "position, command, register";
}
} // namespace
