#pragma once

#include <functional>
#include <memory>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"

namespace ConfigLoaders
{
// Hands SYSCONF to the emulated software for the length of a session, and takes it back.
void TransferSYSCONFControlToGuest();
void TransferSYSCONFControlFromGuest(bool reload);

// Writes the console settings of the given layer kind (Active: the active values) into the
// NAND's SYSCONF file; with skip_if_guest_controlled, nothing while the guest owns the file.
void SaveToSYSCONF(Config::LayerType layer, bool skip_if_guest_controlled,
                   std::function<bool(const Config::Location&)> predicate = {});

std::unique_ptr<Config::ConfigLayerLoader> MakeBaseConfigLoader();
} // namespace ConfigLoaders
