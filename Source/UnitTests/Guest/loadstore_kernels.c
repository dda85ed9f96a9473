/* Aligned integer loads and stores in every form, byte-reversed forms, lmw/stmw, the string
 * transfers and a successful lwarx/stwcx. pair, over a patterned buffer. Records loaded values,
 * updated base registers (as offsets) and the buffer after stores. */
#include "diff_kernel.h"

static unsigned char s_buffer[64] __attribute__((aligned(32)));

static void Fill(void)
{
  for (u32 i = 0; i < sizeof(s_buffer); ++i)
    s_buffer[i] = (unsigned char)(0x80 + i * 7);
}

static u32* DumpBuffer(u32* out)
{
  for (u32 i = 0; i < sizeof(s_buffer); i += 4)
    *out++ = ((u32)s_buffer[i] << 24) | ((u32)s_buffer[i + 1] << 16) |
             ((u32)s_buffer[i + 2] << 8) | s_buffer[i + 3];
  return out;
}

/* D-form load at base+offset (an immediate), plain and update forms. */
#define LOAD_D(name, mnemonic, offset)                                                             \
  static u32* name(u32* out)                                                                       \
  {                                                                                                \
    u32 value, base = (u32)s_buffer, updated = (u32)s_buffer;                                      \
    __asm__ volatile(mnemonic " %0," #offset "(%1)" : "=r"(value) : "b"(base) : "memory");        \
    out[0] = value;                                                                                \
    __asm__ volatile(mnemonic "u %0," #offset "(%1)" : "=r"(value), "+b"(updated) : : "memory");  \
    out[1] = value;                                                                                \
    out[2] = updated - base;                                                                       \
    return out + 3;                                                                                \
  }

/* X-form loads: plain, update and (where given) byte-reversed forms. */
#define LOAD_X(name, mnemonic, offset)                                                             \
  static u32* name(u32* out)                                                                       \
  {                                                                                                \
    u32 value, base = (u32)s_buffer, updated = (u32)s_buffer, index = offset;                      \
    __asm__ volatile(mnemonic "x %0,%1,%2" : "=r"(value) : "b"(base), "r"(index) : "memory");     \
    out[0] = value;                                                                                \
    __asm__ volatile(mnemonic "ux %0,%1,%2" : "=r"(value), "+b"(updated) : "r"(index) : "memory"); \
    out[1] = value;                                                                                \
    out[2] = updated - base;                                                                       \
    return out + 3;                                                                                \
  }

LOAD_D(k_lbz, "lbz", 5) LOAD_D(k_lhz, "lhz", 6) LOAD_D(k_lha, "lha", 2) LOAD_D(k_lha_neg, "lha", 40)
LOAD_D(k_lwz, "lwz", 12) LOAD_X(k_lbzx, "lbz", 63) LOAD_X(k_lhzx, "lhz", 10)
LOAD_X(k_lhax, "lha", 18) LOAD_X(k_lwzx, "lwz", 60)

static u32* k_reversed_loads(u32* out)
{
  u32 h, w, base = (u32)s_buffer, index = 8;
  __asm__ volatile("lhbrx %0,%2,%3\n\tlwbrx %1,%2,%3" : "=&r"(h), "=&r"(w) : "b"(base), "r"(index) : "memory");
  out[0] = h;
  out[1] = w;
  return out + 2;
}

/* Stores of value: plain D-form, update D-form, X-form and byte-reversed, then the buffer. */
static u32* k_stores(u32* out, u32 value)
{
  u32 base = (u32)s_buffer, updated = (u32)s_buffer, index = 20;
  Fill();
  __asm__ volatile("stb %1,1(%0)\n\tsth %1,2(%0)\n\tstw %1,4(%0)" : : "b"(base), "r"(value) : "memory");
  __asm__ volatile("stbu %1,9(%0)\n\tsthu %1,3(%0)\n\tstwu %1,4(%0)" : "+b"(updated) : "r"(value) : "memory");
  out[0] = updated - base;
  __asm__ volatile("stbx %1,%0,%2\n\tsthx %1,%0,%2\n\tstwx %1,%0,%2" : : "b"(base), "r"(value), "r"(index + 8) : "memory");
  __asm__ volatile("sthbrx %1,%0,%2\n\tstwbrx %1,%0,%3" : : "b"(base), "r"(value), "r"(index + 16), "r"(index + 20) : "memory");
  updated = (u32)s_buffer;
  __asm__ volatile("stwux %1,%0,%2\n\tsthux %1,%0,%2\n\tstbux %1,%0,%2" : "+b"(updated) : "r"(~value), "r"(12) : "memory");
  out[1] = updated - base;
  return DumpBuffer(out + 2);
}

static u32* k_multiple(u32* out)
{
  u32 a, b, c, base = (u32)s_buffer;
  Fill();
  __asm__ volatile("lmw 29,8(%3)\n\tmr %0,29\n\tmr %1,30\n\tmr %2,31\n\t"
                   "addi 29,29,1\n\taddi 30,30,2\n\taddi 31,31,3\n\tstmw 29,32(%3)"
                   : "=&r"(a), "=&r"(b), "=&r"(c)
                   : "b"(base)
                   : "r29", "r30", "r31", "memory");
  out[0] = a;
  out[1] = b;
  out[2] = c;
  return DumpBuffer(out + 3);
}

/* lswi/stswi with immediate counts, lswx/stswx with XER counts, into r5-r8. */
#define STRING_IMM(name, load_count, store_offset, store_count)                                   \
  static u32* name(u32* out)                                                                       \
  {                                                                                                \
    u32 r5, r6, r7, r8, base = (u32)s_buffer, target = (u32)s_buffer + store_offset;               \
    Fill();                                                                                        \
    __asm__ volatile("li 5,-1\n\tli 6,-1\n\tli 7,-1\n\tli 8,-1\n\tlswi 5,%4," #load_count "\n\t"   \
                     "mr %0,5\n\tmr %1,6\n\tmr %2,7\n\tmr %3,8\n\tstswi 5,%5," #store_count       \
                     : "=&r"(r5), "=&r"(r6), "=&r"(r7), "=&r"(r8)                                  \
                     : "b"(base), "b"(target)                                                      \
                     : "r5", "r6", "r7", "r8", "memory");                                          \
    out[0] = r5;                                                                                   \
    out[1] = r6;                                                                                   \
    out[2] = r7;                                                                                   \
    out[3] = r8;                                                                                   \
    return DumpBuffer(out + 4);                                                                    \
  }

STRING_IMM(k_string_6, 6, 33, 3) STRING_IMM(k_string_16, 16, 40, 16) STRING_IMM(k_string_1, 1, 47, 5)

static u32* k_string_indexed(u32* out, u32 count)
{
  u32 r5, r6, r7, r8, base = (u32)s_buffer, index = 3;
  Fill();
  __asm__ volatile("li 5,-1\n\tli 6,-1\n\tli 7,-1\n\tli 8,-1\n\tmtxer %6\n\tlswx 5,%4,%5\n\t"
                   "mr %0,5\n\tmr %1,6\n\tmr %2,7\n\tmr %3,8\n\tstswx 5,%4,%7"
                   : "=&r"(r5), "=&r"(r6), "=&r"(r7), "=&r"(r8)
                   : "b"(base), "r"(index), "r"(count), "r"(index + 37)
                   : "r5", "r6", "r7", "r8", "xer", "memory");
  out[0] = r5;
  out[1] = r6;
  out[2] = r7;
  out[3] = r8;
  return DumpBuffer(out + 4);
}

static u32* k_reservation(u32* out)
{
  u32 loaded, cr_ok, cr_other, base = (u32)s_buffer, other = (u32)s_buffer + 16;
  Fill();
  /* qemu drops the reservation on a failed stwcx. (the processor keeps it), so the successful
   * pair takes a fresh reservation. */
  __asm__ volatile("lwarx %0,0,%3\n\tstwcx. %0,0,%4\n\tmfcr %2\n\tlwarx %0,0,%3\n\t"
                   "addi %0,%0,1\n\tstwcx. %0,0,%3\n\tmfcr %1"
                   : "=&r"(loaded), "=&r"(cr_ok), "=&r"(cr_other)
                   : "b"(base), "b"(other)
                   : "cr0", "memory");
  out[0] = loaded;
  out[1] = cr_other & 0xF0000000;
  out[2] = cr_ok & 0xF0000000;
  return DumpBuffer(out + 3);
}

/* Stores in a counted loop between lwarx and stwcx.: four words from dst, each the reserved word
 * plus one, outside the reserved granule. Gives CR0 after the stwcx., which succeeds. (A store
 * into the granule is left out: there the interpreter keeps the reservation and the module's
 * store path drops it.) */
static u32 ReservedLoop(u32 reserved, u32 dst)
{
  u32 value, at, cr;
  __asm__ volatile("lwarx %0,0,%3\n\taddi %1,%4,-4\n\tli %2,4\n\tmtctr %2\n"
                   "1:\taddi %2,%0,1\n\tstwu %2,4(%1)\n\tbdnz 1b\n\t"
                   "stwcx. %0,0,%3\n\tmfcr %2"
                   : "=&r"(value), "=&b"(at), "=&r"(cr)
                   : "b"(reserved), "b"(dst)
                   : "ctr", "cr0", "memory");
  return cr & 0xF0000000;
}

static u32* k_reservation_loop(u32* out)
{
  const u32 base = (u32)s_buffer;
  Fill();
  out[0] = ReservedLoop(base, base + 32);
  return DumpBuffer(out + 1);
}

static unsigned char s_wide[8192] __attribute__((aligned(32)));

/* A loop of `passes` update-form loads from `start`, each mixing its value into a sum: records
 * how far the base moved, the sum and the last value. */
#define UPDATE_WALK(out, start, mnemonic, displacement, passes, mix)                               \
  do                                                                                               \
  {                                                                                                \
    u32 p = (start), sum = 0, value;                                                               \
    __asm__ volatile("li %[v]," #passes "\n\tmtctr %[v]\n1:\t" mnemonic " %[v]," #displacement    \
                     "(%[p])\n\t" mix "\n\tbdnz 1b"                                                \
                     : [p] "+b"(p), [v] "=&r"(value), [s] "+r"(sum)                                \
                     :                                                                             \
                     : "ctr", "memory");                                                           \
    (out)[0] = p - base;                                                                           \
    (out)[1] = sum;                                                                                \
    (out)[2] = value;                                                                              \
    (out) += 3;                                                                                    \
  } while (0)

/* lwz, lbz, lhz, lha and lbz at the given displacements from `from`, recorded in that order. */
#define FIVE_LOADS(out, from, w_at, b_at, h_at, ha_at, z_at)                                        \
  do                                                                                               \
  {                                                                                                \
    u32 w, b, h, ha, z;                                                                            \
    __asm__ volatile("lwz %[w]," #w_at "(%[f])\n\tlbz %[b]," #b_at "(%[f])\n\tlhz %[h]," #h_at    \
                     "(%[f])\n\tlha %[ha]," #ha_at "(%[f])\n\tlbz %[z]," #z_at "(%[f])"          \
                     : [w] "=&r"(w), [b] "=&r"(b), [h] "=&r"(h), [ha] "=&r"(ha), [z] "=&r"(z)       \
                     : [f] "b"(from)                                                               \
                     : "memory");                                                                  \
    (out)[0] = w;                                                                                  \
    (out)[1] = b;                                                                                  \
    (out)[2] = h;                                                                                  \
    (out)[3] = ha;                                                                                 \
    (out)[4] = z;                                                                                  \
    (out) += 5;                                                                                    \
  } while (0)

/* Displacements at both ends of the range a JIT may fold into the access, and the first ones
 * past them; then update forms walking the buffer up and down in loops, where the base stays in
 * a host register and each pass's result depends on the last update. */
static u32* k_wide_displacements(u32* out)
{
  for (u32 i = 0; i < sizeof(s_wide); ++i)
    s_wide[i] = (unsigned char)(i * 13 + (i >> 8) + 0x41);
  const u32 base = (u32)s_wide;
  FIVE_LOADS(out, base, 4092, 4095, 4096, 4094, 0);
  const u32 top = base + sizeof(s_wide);
  FIVE_LOADS(out, top, -4092, -4095, -4096, -4094, -1);
  UPDATE_WALK(out, base - 1, "lbzu", 1, 200, "add %[s],%[s],%[v]\n\trlwinm %[s],%[s],1,0,31");
  UPDATE_WALK(out, base + 2, "lhau", 130, 60, "xor %[s],%[s],%[v]\n\trlwinm %[s],%[s],3,0,31");
  UPDATE_WALK(out, base, "lwzu", 4092, 2, "add %[s],%[s],%[v]");
  UPDATE_WALK(out, top, "lwzu", -4, 300, "add %[s],%[s],%[v]\n\trlwinm %[s],%[s],5,0,31");
  UPDATE_WALK(out, top, "lhau", -4094, 2, "xor %[s],%[s],%[v]");
  return out;
}

u32 kernel_main(u32* out)
{
  typedef u32* (*Kernel)(u32*);
  static const Kernel kLoads[] = {k_lbz,  k_lhz,  k_lha,  k_lha_neg, k_lwz,           k_lbzx,
                                  k_lhzx, k_lhax, k_lwzx, k_multiple, k_reversed_loads,
                                  k_string_6, k_string_16, k_string_1, k_reservation,
                                  k_reservation_loop, k_wide_displacements};
  static const u32 kValues[] = {0, 0xFFFFFFFF, 0x12345678, 0x80000001, 0x00FF00FF};
  u32* const start = out;
  Fill();
  for (u32 k = 0; k < sizeof(kLoads) / sizeof(kLoads[0]); ++k)
    out = kLoads[k](out);
  for (u32 v = 0; v < sizeof(kValues) / sizeof(kValues[0]); ++v)
    out = k_stores(out, kValues[v]);
  for (u32 count = 0; count <= 16; count += 3)
    out = k_string_indexed(out, count);
  return (u32)(out - start);
}
