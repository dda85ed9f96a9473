#pragma once

namespace corvane::runner
{
// Hands the video layer the backends this program links, the default first.
void PopulateVideoBackends();
} // namespace corvane::runner
