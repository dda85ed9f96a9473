/* Quantised loads and stores in a loop (run with HID2 PSE and LSQE set): pairs of unsigned bytes
 * scaled by 2^-4 (GQR2), signed halves scaled by 2^-8 (GQR3) and floats (GQR4), each pair loaded
 * and stored again in the next format, the bytes fed back changed for the next round. The result
 * words are the four buffers' words. There is no qemu-ppc peer for these instructions. */
#include "diff_kernel.h"

#define PAIRS 256u
#define ROUNDS 16u

static unsigned char s_bytes[2 * PAIRS];
static short s_halves[2 * PAIRS];
static float s_floats[2 * PAIRS];
static unsigned char s_back[2 * PAIRS];

/* The buffer's words, in order. */
static u32* CopyWords(u32* out, const void* data, u32 size)
{
  const u32* words = (const u32*)data;
  for (u32 i = 0; i < size / 4; ++i)
    out[i] = words[i];
  return out + size / 4;
}

u32 kernel_main(u32* out)
{
  __asm__ volatile("mfspr 3,920\n\toris 3,3,0xA000\n\tmtspr 920,3\n\t"
                   "lis 3,0x0404\n\tori 3,3,0x0404\n\tmtspr 914,3\n\t"
                   "lis 3,0x0807\n\tori 3,3,0x0807\n\tmtspr 915,3\n\t"
                   "li 3,0\n\tmtspr 916,3"
                   :
                   :
                   : "r3");
  for (u32 i = 0; i < 2 * PAIRS; ++i)
    s_bytes[i] = (unsigned char)(i * 37u + 11u);
  for (u32 round = 0; round < ROUNDS; ++round)
  {
    for (u32 i = 0; i < PAIRS; ++i)
    {
      __asm__ volatile("psq_l 1,0(%0),0,2\n\tpsq_st 1,0(%1),0,3\n\t"
                       "psq_l 2,0(%1),0,3\n\tpsq_st 2,0(%2),0,4\n\t"
                       "psq_l 3,0(%2),0,4\n\tpsq_st 3,0(%3),0,2"
                       :
                       : "b"(&s_bytes[2 * i]), "b"(&s_halves[2 * i]), "b"(&s_floats[2 * i]),
                         "b"(&s_back[2 * i])
                       : "fr1", "fr2", "fr3", "memory");
    }
    for (u32 i = 0; i < 2 * PAIRS; ++i)
      s_bytes[i] = (unsigned char)(s_back[i] * 3u + round);
  }
  u32* end = CopyWords(out, s_bytes, sizeof(s_bytes));
  end = CopyWords(end, s_halves, sizeof(s_halves));
  end = CopyWords(end, s_floats, sizeof(s_floats));
  end = CopyWords(end, s_back, sizeof(s_back));
  return (u32)(end - out);
}
