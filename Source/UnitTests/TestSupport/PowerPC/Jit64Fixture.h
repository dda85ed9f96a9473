#pragma once

// The interpreter fixture's console with the x64 JIT as its CPU core: `m_jit` is that core.

#include <gtest/gtest.h>

#include "Core/PowerPC/Jit64/Jit.h"
#include "Core/PowerPC/JitInterface.h"
#include "TestSupport/PowerPC/InterpreterFixture.h"

class Jit64Fixture : public InterpreterFixture
{
protected:
  GuestMachine::MachineOptions Options() const override
  {
    return {.core = PowerPC::CPUCore::JIT64};
  }

  void SetUp() override
  {
    InterpreterFixture::SetUp();
    m_jit = dynamic_cast<Jit64*>(m_system.GetJitInterface().GetJit());
    ASSERT_NE(m_jit, nullptr);
  }

  Jit64* m_jit = nullptr;
};
