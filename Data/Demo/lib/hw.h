/* Hardware registers of the console, as the demo programs them. Addresses are uncached
 * virtual addresses (0xCC000000 + physical offset of the block). */
#pragma once

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef signed int s32;

#define REG16(addr) (*(volatile u16*)(addr))
#define REG32(addr) (*(volatile u32*)(addr))

/* Converts between the cached RAM mirror and physical / uncached addresses. */
#define PHYS(ptr) ((u32)(ptr) & 0x3FFFFFFF)
#define UNCACHED(phys) ((void*)((u32)(phys) | 0xC0000000))
#define CACHED(phys) ((void*)((u32)(phys) | 0x80000000))

/* Processor interface: the interrupt controller. */
#define PI_CAUSE REG32(0xCC003000)
#define PI_MASK REG32(0xCC003004)
#define PI_INT_DI 0x00000004
#define PI_INT_SI 0x00000008
#define PI_INT_EXI 0x00000010
#define PI_INT_AI 0x00000020
#define PI_INT_DSP 0x00000040
#define PI_INT_VI 0x00000100

/* Video interface: 16-bit registers; the 32-bit ones are two halves, high half first. */
#define VI_BASE 0xCC002000
#define VI_VTR REG16(VI_BASE + 0x00)
#define VI_DCR REG16(VI_BASE + 0x02)
#define VI_HTR0 REG32(VI_BASE + 0x04)
#define VI_HTR1 REG32(VI_BASE + 0x08)
#define VI_VTO REG32(VI_BASE + 0x0C)
#define VI_VTE REG32(VI_BASE + 0x10)
#define VI_BBEI REG32(VI_BASE + 0x14)
#define VI_BBOI REG32(VI_BASE + 0x18)
#define VI_TFBL REG32(VI_BASE + 0x1C)
#define VI_TFBR REG32(VI_BASE + 0x20)
#define VI_BFBL REG32(VI_BASE + 0x24)
#define VI_BFBR REG32(VI_BASE + 0x28)
#define VI_DPV REG16(VI_BASE + 0x2C)
#define VI_DI(n) REG32(VI_BASE + 0x30 + 4 * (n))
#define VI_HSW REG16(VI_BASE + 0x48)
#define VI_CLK REG16(VI_BASE + 0x6C)
#define VI_DI_IR 0x80000000
#define VI_DI_ENB 0x10000000
#define VI_DCR_ENB 0x0001
#define VI_DCR_RST 0x0002

/* Serial interface: four controller channels, 12 bytes apart. */
#define SI_BASE 0xCC006400
#define SI_OUT(ch) REG32(SI_BASE + 12 * (ch))
#define SI_IN_HI(ch) REG32(SI_BASE + 12 * (ch) + 4)
#define SI_IN_LO(ch) REG32(SI_BASE + 12 * (ch) + 8)
#define SI_POLL REG32(SI_BASE + 0x30)
#define SI_COMCSR REG32(SI_BASE + 0x34)
#define SI_STATUS REG32(SI_BASE + 0x38)
#define SI_BUFFER(word) REG32(SI_BASE + 0x80 + 4 * (word))
#define SI_COMCSR_TSTART 0x00000001
#define SI_COMCSR_COMERR 0x20000000
#define SI_COMCSR_TCINT 0x80000000
#define SI_STATUS_WR 0x80000000

/* Expansion interface: three channels, 0x14 bytes apart. */
#define EXI_BASE 0xCC006800
#define EXI_CSR(ch) REG32(EXI_BASE + 0x14 * (ch) + 0x00)
#define EXI_MAR(ch) REG32(EXI_BASE + 0x14 * (ch) + 0x04)
#define EXI_LEN(ch) REG32(EXI_BASE + 0x14 * (ch) + 0x08)
#define EXI_CR(ch) REG32(EXI_BASE + 0x14 * (ch) + 0x0C)
#define EXI_DATA(ch) REG32(EXI_BASE + 0x14 * (ch) + 0x10)
#define EXI_CR_TSTART 0x01
#define EXI_CR_DMA 0x02
#define EXI_CR_READ 0x00
#define EXI_CR_WRITE 0x04
#define EXI_CR_TLEN(bytes) (((bytes)-1) << 4)
#define EXI_CSR_CLK(n) ((n) << 4)
#define EXI_CSR_CS(device) (0x80 << (device))
#define EXI_CSR_TCINT 0x08

/* DSP interface: mailboxes, control, ARAM DMA and the audio DMA. */
#define DSP_BASE 0xCC005000
#define DSP_CONTROL REG16(DSP_BASE + 0x0A)
#define DSP_AR_INFO REG16(DSP_BASE + 0x12)
#define DSP_AR_MMADDR_HI REG16(DSP_BASE + 0x20)
#define DSP_AR_MMADDR_LO REG16(DSP_BASE + 0x22)
#define DSP_AR_ARADDR_HI REG16(DSP_BASE + 0x24)
#define DSP_AR_ARADDR_LO REG16(DSP_BASE + 0x26)
#define DSP_AR_COUNT_HI REG16(DSP_BASE + 0x28)
#define DSP_AR_COUNT_LO REG16(DSP_BASE + 0x2A)
#define DSP_DMA_ADDR_HI REG16(DSP_BASE + 0x30)
#define DSP_DMA_ADDR_LO REG16(DSP_BASE + 0x32)
#define DSP_DMA_CONTROL REG16(DSP_BASE + 0x36)
#define DSP_DMA_BLOCKS_LEFT REG16(DSP_BASE + 0x3A)
#define DSP_CTRL_RES 0x0001
#define DSP_CTRL_AIDINT 0x0008
#define DSP_CTRL_AIDINTMSK 0x0010
#define DSP_CTRL_ARINT 0x0020
#define DSP_CTRL_ARINTMSK 0x0040
#define DSP_CTRL_DSPINT 0x0080
#define DSP_CTRL_DMA_BUSY 0x0200
#define DSP_CTRL_INT_BITS (DSP_CTRL_AIDINT | DSP_CTRL_ARINT | DSP_CTRL_DSPINT)
#define DSP_DMA_ENABLE 0x8000

/* Audio interface. */
#define AI_CONTROL REG32(0xCC006C00)
#define AI_VOLUME REG32(0xCC006C04)
#define AI_SAMPLE_COUNT REG32(0xCC006C08)
#define AI_CTRL_AIDFR 0x40

/* DVD interface. */
#define DI_BASE 0xCC006000
#define DI_SR REG32(DI_BASE + 0x00)
#define DI_CVR REG32(DI_BASE + 0x04)
#define DI_CMD(n) REG32(DI_BASE + 0x08 + 4 * (n))
#define DI_MAR REG32(DI_BASE + 0x14)
#define DI_LENGTH REG32(DI_BASE + 0x18)
#define DI_CR REG32(DI_BASE + 0x1C)
#define DI_IMM REG32(DI_BASE + 0x20)
#define DI_SR_DEINTMASK 0x02
#define DI_SR_DEINT 0x04
#define DI_SR_TCINTMASK 0x08
#define DI_SR_TCINT 0x10
#define DI_CR_TSTART 0x01
#define DI_CMD_READ 0xA8000000

/* Low memory the boot and the apploader leave behind. */
#define LOW_BUS_CLOCK (*(volatile u32*)0x800000F8)
#define LOW_FST_ADDRESS (*(volatile u32*)0x80000038)
