#pragma once

// The accessories' key tables are not in the tree: a seeded random set stands in for them in
// tests of the key generation and of the accessories' enciphered reads.

#include "Core/HW/WiimoteEmu/EncryptionTables.h"

// One set for the whole test program, so accessories may keep a reference to it.
const WiimoteEmu::ExtensionKeyTables& TestKeyTables();
