/* The DVD interface's registers, as the guest programs that drive the disc (or the Triforce
 * media board behind it) use them. */
#pragma once

#define DI_REG32(a) (*(volatile unsigned int*)(a))
#define DISR DI_REG32(0xCC006000)
#define DICMDBUF0 DI_REG32(0xCC006008)
#define DICMDBUF1 DI_REG32(0xCC00600C)
#define DICMDBUF2 DI_REG32(0xCC006010)
#define DIMAR DI_REG32(0xCC006014)
#define DILENGTH DI_REG32(0xCC006018)
#define DICR DI_REG32(0xCC00601C)
#define DIIMMBUF DI_REG32(0xCC006020)

/* The three interrupt flags of DISR, cleared by writing them back. */
#define DISR_FLAGS 0x54u
