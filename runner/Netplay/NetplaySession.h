#pragma once

#include <cstdint>

#include "runner/RuntimeOptions.h"
#include "runner/Settings/FrontendSettings.h"

namespace corvane::frontend
{
// The netplay mode: hosts or joins a direct-IP session, then alternates between the lobby and
// games, each on a fresh runtime. Returns the process exit code: 0 the lobby closed or the
// connection was lost with no game failing; 1 hosting failed, a refusal no host sends, or a game
// failed; 2 no controller or a bad game folder; 10 to 16 the host's refusals.
int RunNetplaySession(RuntimeOptions options, FrontendSettings settings,
                      NetplaySessionOptions session);
// The exit code for the host's answer to a join that did not connect.
int ExitCodeForConnectResult(uint8_t result);
} // namespace corvane::frontend
