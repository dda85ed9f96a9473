/*
 * Keeps the global statistics record: load counters for the current frame and a list of the
 * scissor and viewport states seen in it. ResetFrame zeroes the counters but only schedules the
 * clearing of the list, which the next AddScissorRect carries out.
 */
#include "VideoCommon/Statistics.h"

#include <algorithm>
#include <utility>

#include "VideoCommon/BPMemory.h"
#include "VideoCommon/XFMemory.h"

Statistics g_stats;

void Statistics::SwapDL()
{
  // Swapping is its own inverse, so a second call puts both sets of counters back.
  std::swap(this_frame.num_bp_loads, this_frame.num_bp_loads_in_dl);
  std::swap(this_frame.num_cp_loads, this_frame.num_cp_loads_in_dl);
  std::swap(this_frame.num_xf_loads, this_frame.num_xf_loads_in_dl);
}

void Statistics::ResetFrame()
{
  this_frame = {};
  m_clear_scissors = true;
  // The newest entry survives, so a frame that records none still has one to show.
  if (scissors.size() > 1)
    scissors.erase(scissors.begin(), scissors.end() - 1);
}

void Statistics::AddScissorRect()
{
  if (m_clear_scissors)
  {
    scissors.clear();
    m_clear_scissors = false;
  }

  BPFunctions::ScissorResult scissor = BPFunctions::ComputeScissorRects(
      bpmem[BPMEM_SCISSORTL], bpmem[BPMEM_SCISSORBR], bpmem[BPMEM_SCISSOROFFSET], GetXFViewport());
  // A comparison that is switched off always matches.
  const auto matches = [this, &scissor](const BPFunctions::ScissorResult& other)
  {
    if (show_scissors &&
        (scissor.scissor_tl != other.scissor_tl || scissor.scissor_br != other.scissor_br ||
         scissor.scissor_off != other.scissor_off))
    {
      return false;
    }
    return !show_viewports || (scissor.viewport_left == other.viewport_left &&
                               scissor.viewport_right == other.viewport_right &&
                               scissor.viewport_top == other.viewport_top &&
                               scissor.viewport_bottom == other.viewport_bottom);
  };

  bool add = scissors.empty();
  // With duplicates allowed only the last entry counts: A, B, A gives three entries, otherwise
  // two.
  if (!add && allow_duplicate_scissors)
    add = !matches(scissors.back());
  else if (!add)
    add = std::none_of(scissors.begin(), scissors.end(), matches);
  if (add)
    scissors.push_back(std::move(scissor));
}
