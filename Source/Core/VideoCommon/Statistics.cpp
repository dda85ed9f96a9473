#include "VideoCommon/Statistics.h"

#include <utility>

Statistics g_stats;

void Statistics::SwapDL()
{
  std::swap(this_frame.num_bp_loads, this_frame.num_bp_loads_in_dl);
  std::swap(this_frame.num_cp_loads, this_frame.num_cp_loads_in_dl);
  std::swap(this_frame.num_xf_loads, this_frame.num_xf_loads_in_dl);
}
