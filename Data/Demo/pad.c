/* Controllers: identifies the device on port 1 through the SI buffer, then polls ports 1 and 2
 * every field and folds both ports' input words into a hash. A second player's pad (netplay)
 * thus shows in the results on every machine; an empty port 2 reads as its error words. */
#include "demo.h"

#define PAD_CMD_ID 0x00
#define PAD_CMD_POLL 0x00400300

static u32 s_hash = FNV_START;

void pad_init(void)
{
  SI_BUFFER(0) = (u32)PAD_CMD_ID << 24;
  /* Channel 0, one byte out, three bytes in. */
  SI_COMCSR = SI_COMCSR_TCINT | (1u << 16) | (3u << 8) | SI_COMCSR_TSTART;
  u32 spins = 0;
  while ((SI_COMCSR & SI_COMCSR_TSTART) && ++spins < 100000)
    ;
  const u32 csr = SI_COMCSR;
  RESULTS[R_PAD_ID] = (csr & (SI_COMCSR_TSTART | SI_COMCSR_COMERR)) ? 0xFFFFFFFF
                                                                     : SI_BUFFER(0) >> 8;
  SI_COMCSR = SI_COMCSR_TCINT;
  SI_STATUS = 0x0F0F0F0F;

  SI_OUT(0) = PAD_CMD_POLL;
  SI_OUT(1) = PAD_CMD_POLL;
  /* Poll channels 0 and 1 once a frame; send the output words. */
  SI_POLL = (492u << 16) | (1u << 8) | 0xC0;
  SI_STATUS = SI_STATUS_WR;
  OSReport("pad: port 1 answers %08x\n", RESULTS[R_PAD_ID]);
}

void pad_field(void)
{
  u32 input[4];
  input[0] = SI_IN_HI(0);
  input[1] = SI_IN_LO(0);
  input[2] = SI_IN_HI(1);
  input[3] = SI_IN_LO(1);
  s_hash = fnv1a(s_hash, input, sizeof(input));
  RESULTS[R_PAD_LAST_HI] = input[0];
  RESULTS[R_PAD_LAST_LO] = input[1];
  RESULTS[R_PAD2_LAST_HI] = input[2];
  RESULTS[R_PAD2_LAST_LO] = input[3];
}

void pad_finish(void)
{
  RESULTS[R_PAD_HASH] = s_hash;
  OSReport("pad: last input %08x %08x, port 2 %08x %08x\n", RESULTS[R_PAD_LAST_HI],
           RESULTS[R_PAD_LAST_LO], RESULTS[R_PAD2_LAST_HI], RESULTS[R_PAD2_LAST_LO]);
}
