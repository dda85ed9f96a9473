#pragma once

#include <memory>

class ControllerInterface;

namespace ciface
{
class InputBackend;
}

// The Steam Deck's built-in controls, read through hidapi as one device of source "SteamDeck".
namespace ciface::SteamDeck
{
std::unique_ptr<InputBackend> CreateInputBackend(ControllerInterface* controller_interface);
}
