/* How Wii software takes what the IOS kernel raises through the IPC registers: polls the PI
 * cause register for the IPC interrupt (external interrupts stay off), then takes an
 * acknowledgement (Y2) or a reply (Y1, its block's address in IPC_ARMMSG) and clears it. The
 * program that includes this defines on_ack and on_reply. */
#pragma once

#include "ipc_registers.h"

static void on_ack(void);
static void on_reply(unsigned address);

/* Takes one acknowledgement or reply; returns 1 for an acknowledgement. */
static int take_interrupt(void)
{
  unsigned ctrl;
  while (!(PI_CAUSE & CAUSE_IPC) || !((ctrl = IPC_PPCCTRL) & (CTRL_Y1 | CTRL_Y2)))
  {
  }
  int ack = 0;
  if (ctrl & CTRL_Y2)
  {
    on_ack();
    IPC_PPCCTRL = CTRL_IRQS | CTRL_Y2;
    ack = 1;
  }
  else
  {
    const unsigned address = IPC_ARMMSG;
    IPC_PPCCTRL = CTRL_IRQS | CTRL_Y1;
    on_reply(address);
  }
  PPC_IRQFLAG = IRQ_IPC;
  return ack;
}
