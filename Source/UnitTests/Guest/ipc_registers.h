/* The IPC registers through which Wii software talks to the IOS kernel, and the PI cause bit
 * that tells their interrupt. */
#pragma once

#define REG32(a) (*(volatile unsigned int*)(a))
#define PI_CAUSE REG32(0xCC003000)
#define IPC_PPCMSG REG32(0xCD000000)
#define IPC_PPCCTRL REG32(0xCD000004)
#define IPC_ARMMSG REG32(0xCD000008)
#define PPC_IRQFLAG REG32(0xCD000030)

#define CAUSE_IPC 0x4000u
#define IRQ_IPC 0x40000000u
/* The guest's control bits: X1 posts, writing Y2 or Y1 clears them, IY1 and IY2 enable. */
#define CTRL_X1 0x1u
#define CTRL_Y2 0x2u
#define CTRL_Y1 0x4u
#define CTRL_IRQS 0x30u
