/* Conditional branches over BO/BI forms and CTR values, the CR logic instructions, mcrf,
 * mcrxr, mtcrf and mfcr. Each case records whether the branch was taken and CTR afterwards,
 * or the whole CR. */
#include "diff_kernel.h"

static const u32 kCounters[] = {0, 1, 2, 0xFFFFFFFF};
static const u32 kConditions[] = {0x00000000, 0x20000000, 0xA0000000, 0x40000002, 0xFFFFFFFF,
                                  0x12345678};

/* bc BO,BI to a label; records taken (0/1) and CTR. */
#define BC(name, bo, bi)                                                                           \
  static u32* name(u32* out, u32 ctr, u32 cr)                                                      \
  {                                                                                                \
    u32 taken, ctr_out;                                                                            \
    __asm__ volatile("mtctr %2\n\tmtcrf 0xff,%3\n\tli %0,0\n\tbc " #bo "," #bi ",1f\n\t"          \
                     "b 2f\n1:\tli %0,1\n2:\tmfctr %1"                                             \
                     : "=&r"(taken), "=&r"(ctr_out)                                                \
                     : "r"(ctr), "r"(cr)                                                           \
                     : "ctr", "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7");             \
    out[0] = taken;                                                                                \
    out[1] = ctr_out;                                                                              \
    return out + 2;                                                                                \
  }

/* bcctr/bclr BO,BI to a label whose address is loaded into CTR or LR. */
#define BC_TO(name, load, insn, bo, bi)                                                            \
  static u32* name(u32* out, u32 ctr, u32 cr)                                                      \
  {                                                                                                \
    u32 taken, ctr_out, target;                                                                    \
    __asm__ volatile("lis %2,1f@ha\n\taddi %2,%2,1f@l\n\t" load " %2\n\tmtcrf 0xff,%4\n\t"        \
                     "li %0,0\n\t" insn " " #bo "," #bi "\n\tb 2f\n1:\tli %0,1\n2:\tmfctr %1"      \
                     : "=&r"(taken), "=&r"(ctr_out), "=&b"(target)                                 \
                     : "r"(ctr), "r"(cr)                                                           \
                     : "ctr", "lr", "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7");       \
    (void)ctr;                                                                                     \
    out[0] = taken;                                                                                \
    out[1] = ctr_out - target; /* CTR held the (link-dependent) target: is it unchanged? */        \
    return out + 2;                                                                                \
  }

BC(k_bc_dnz, 16, 0) BC(k_bc_dz, 18, 0) BC(k_bc_dnzf, 0, 2) BC(k_bc_dzf, 2, 2)
BC(k_bc_dnzt, 8, 2) BC(k_bc_dzt, 10, 2) BC(k_bc_false, 4, 1) BC(k_bc_true, 12, 1)
BC(k_bc_always, 20, 0) BC(k_bc_true_so, 12, 3) BC(k_bc_false_cr7, 4, 29)
BC(k_bc_true_cr5, 12, 22)

/* For bclr the CTR tests still apply; the label address is loaded into LR. */
#define BCLR(name, bo, bi)                                                                         \
  static u32* name(u32* out, u32 ctr, u32 cr)                                                      \
  {                                                                                                \
    u32 taken, ctr_out, target;                                                                    \
    __asm__ volatile("mtctr %3\n\tlis %2,1f@ha\n\taddi %2,%2,1f@l\n\tmtlr %2\n\t"                 \
                     "mtcrf 0xff,%4\n\tli %0,0\n\tbclr " #bo "," #bi "\n\tb 2f\n1:\tli %0,1\n"    \
                     "2:\tmfctr %1"                                                                \
                     : "=&r"(taken), "=&r"(ctr_out), "=&b"(target)                                 \
                     : "r"(ctr), "r"(cr)                                                           \
                     : "ctr", "lr", "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7");       \
    out[0] = taken;                                                                                \
    out[1] = ctr_out;                                                                              \
    return out + 2;                                                                                \
  }

BC_TO(k_bcctr_true, "mtctr", "bcctr", 12, 2) BC_TO(k_bcctr_false, "mtctr", "bcctr", 4, 0)
BC_TO(k_bcctr_always, "mtctr", "bcctr", 20, 0)
BCLR(k_bclr_dnz, 16, 0) BCLR(k_bclr_dz_true, 10, 2) BCLR(k_bclr_always, 20, 0)

/* Linking forms: LR holds the address after the branch whether or not it is taken. Records
 * taken and LR less that address (0 when the link was written). For bclrl the label is loaded
 * into LR first, for bcctrl into CTR (load is that instruction). */
#define BC_LINK(name, load, insn, bo, bi, to)                                                        \
  static u32* name(u32* out, u32 ctr, u32 cr)                                                      \
  {                                                                                                \
    u32 taken, lr_out, after, target;                                                              \
    __asm__ volatile("mtctr %4\n\tlis %3,1f@ha\n\taddi %3,%3,1f@l\n\t" load          \
                     "mtcrf 0xff,%5\n\tli %0,0\n\t" insn " " #bo "," #bi to "\n3:\tb 2f\n1:\tli %0,1\n" \
                     "2:\tmflr %1\n\tlis %2,3b@ha\n\taddi %2,%2,3b@l"                             \
                     : "=&r"(taken), "=&r"(lr_out), "=&b"(after), "=&b"(target)                    \
                     : "r"(ctr), "r"(cr)                                                           \
                     : "ctr", "lr", "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7");       \
    out[0] = taken;                                                                                \
    out[1] = lr_out - after;                                                                       \
    return out + 2;                                                                                \
  }

BC_LINK(k_bcl_true, "", "bcl", 12, 2, ",1f") BC_LINK(k_bcl_dnz, "", "bcl", 16, 0, ",1f")
BC_LINK(k_bclrl_false, "mtlr %3\n\t", "bclrl", 4, 1, "")
BC_LINK(k_bcctrl_true, "mtctr %3\n\t", "bcctrl", 12, 0, "")

/* CR logic: the whole CR after crop D,A,B starting from cr. */
#define CRLOGIC(name, text)                                                                        \
  static u32* name(u32* out, u32 ctr, u32 cr)                                                      \
  {                                                                                                \
    u32 result;                                                                                    \
    (void)ctr;                                                                                     \
    __asm__ volatile("mtcrf 0xff,%1\n\t" text "\n\tmfcr %0"                                        \
                     : "=&r"(result)                                                               \
                     : "r"(cr)                                                                     \
                     : "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7");                    \
    out[0] = result;                                                                               \
    return out + 1;                                                                                \
  }

CRLOGIC(k_crand, "crand 0,1,2") CRLOGIC(k_crandc, "crandc 5,2,31")
CRLOGIC(k_creqv, "creqv 31,0,1") CRLOGIC(k_crnand, "crnand 12,3,3")
CRLOGIC(k_crnor, "crnor 7,29,30") CRLOGIC(k_cror, "cror 1,2,3")
CRLOGIC(k_crorc, "crorc 20,4,8") CRLOGIC(k_crxor, "crxor 9,9,9")
CRLOGIC(k_mcrf, "mcrf 7,0") CRLOGIC(k_mcrf_same, "mcrf 2,2")

static u32* k_mtcrf_masks(u32* out, u32 ctr, u32 cr)
{
  u32 a, b;
  __asm__ volatile("mtcrf 0xff,%2\n\tmtcrf 0x80,%3\n\tmfcr %0\n\tmtcrf 0x15,%3\n\tmfcr %1"
                   : "=&r"(a), "=&r"(b)
                   : "r"(cr), "r"(~ctr)
                   : "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7");
  out[0] = a;
  out[1] = b;
  return out + 2;
}

static u32* k_mcrxr(u32* out, u32 ctr, u32 cr)
{
  u32 result, xer;
  __asm__ volatile("mtcrf 0xff,%2\n\tmtxer %3\n\tmcrxr 3\n\tmfcr %0\n\tmfxer %1"
                   : "=&r"(result), "=&r"(xer)
                   : "r"(cr), "r"(ctr & 0xE0000000)
                   : "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7", "xer");
  out[0] = result;
  out[1] = xer & 0xE0000000;
  return out + 2;
}

/* A compare of a and b (the table's CTR and CR values), an instruction between it and the branch
 * on its field, the branch, then `after` and the whole CR: records taken, the CR and a (which
 * the instruction between may change). The branch tests the compare's result unless the
 * instruction between wrote its field. */
#define CMP_BRANCH(name, compare, between, branch, after)                                          \
  static u32* name(u32* out, u32 a, u32 b)                                                         \
  {                                                                                                \
    u32 taken, cr, x = a;                                                                          \
    __asm__ volatile("mtcrf 0xff,%4\n\t" compare "\n\tli %0,0\n\t" between "\n\t" branch           \
                     ",1f\n\tb 2f\n1:\tli %0,1\n2:\t" after "\n\tmfcr %1"                          \
                     : "=&r"(taken), "=&r"(cr), "+&r"(x)                                           \
                     : "r"(b), "r"(0u)                                                             \
                     : "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7", "xer", "memory");   \
    out[0] = taken;                                                                                \
    out[1] = cr;                                                                                   \
    out[2] = x;                                                                                    \
    return out + 3;                                                                                \
  }

/* Every compare form; between them and the branch an instruction on other registers, a load,
 * a write of a compared register, a write or copy of the field; a branch on SO with XER.SO set;
 * CR logic on the field after the branch. */
CMP_BRANCH(k_cmpw_xor_blt, "cmpw 1,%2,%3", "xor %1,%2,%3", "bc 12,4", "nop")
CMP_BRANCH(k_cmplw_xor_bgt, "cmplw 1,%2,%3", "xor %1,%2,%3", "bc 12,5", "nop")
CMP_BRANCH(k_cmpwi_addi_bne, "cmpwi 6,%2,-1", "addi %1,%2,1", "bc 4,26", "nop")
CMP_BRANCH(k_cmplwi_addi_bgt, "cmplwi 0,%2,1", "addi %1,%3,1", "bc 12,1", "nop")
CMP_BRANCH(k_cmplw_load_bge, "cmplw 7,%2,%3", "lwz %1,0(1)", "bc 4,28", "nop")
CMP_BRANCH(k_cmpw_write_beq, "cmpw 0,%2,%3", "addi %2,%2,1", "bc 12,2", "nop")
CMP_BRANCH(k_cmplw_write_blt, "cmplw 2,%3,%2", "subf %2,%3,%2", "bc 12,8", "nop")
CMP_BRANCH(k_cmpw_crnot_bgt, "cmpw 2,%2,%3", "crnot 9,9", "bc 12,9", "nop")
CMP_BRANCH(k_cmplw_mcrf_beq, "cmplw 4,%2,%3", "mcrf 4,0", "bc 12,18", "nop")
CMP_BRANCH(k_cmpw_so_bso, "lis %1,0x8000\n\tmtxer %1\n\tcmpw 3,%2,%3", "xor %1,%1,%1", "bc 12,15",
           "mtxer %1")
CMP_BRANCH(k_cmpw_bgt_crand, "cmpw 5,%2,%3", "xor %1,%2,%3", "bc 12,21", "crand 0,20,22")
CMP_BRANCH(k_cmplw_ble_cror, "cmplw 5,%3,%2", "addi %1,%2,3", "bc 4,21", "cror 31,20,21")

/* A compare right before its branch, whose field the way on writes again before reading it:
 * the taken way, which leaves for code that reads the whole CR, must find the compare's field.
 * Records taken and the CR. */
#define CMP_OUT(name, compare, branch, rewrite)                                                    \
  static u32* name(u32* out, u32 a, u32 b)                                                         \
  {                                                                                                \
    u32 taken, cr;                                                                                 \
    __asm__ volatile("mtcrf 0xff,%4\n\tli %0,0\n\t" compare "\n\t" branch ",1f\n\t" rewrite        \
                     "\n\tb 2f\n1:\tli %0,1\n2:\tmfcr %1"                                          \
                     : "=&r"(taken), "=&r"(cr)                                                     \
                     : "r"(a), "r"(b), "r"(0u)                                                     \
                     : "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7");                    \
    out[0] = taken;                                                                                \
    out[1] = cr;                                                                                   \
    return out + 2;                                                                                \
  }

CMP_OUT(k_cmpw_beq_out, "cmpw 0,%2,%3", "bc 12,2", "cmpwi 0,%3,0")
CMP_OUT(k_cmplw_bgt_out, "cmplw 3,%2,%3", "bc 12,13", "cmplwi 3,%2,7")
CMP_OUT(k_cmpwi_bge_out, "cmpwi 6,%2,-1", "bc 4,24", "cmpw 6,%3,%2")

typedef u32* (*Kernel)(u32*, u32, u32);

static const Kernel kKernels[] = {
    k_bc_dnz,      k_bc_dz,        k_bc_dnzf,       k_bc_dzf,    k_bc_dnzt,      k_bc_dzt,
    k_bc_false,    k_bc_true,      k_bc_always,     k_bc_true_so, k_bc_false_cr7, k_bc_true_cr5,
    k_bcctr_true,  k_bcctr_false,  k_bcctr_always,  k_bclr_dnz,  k_bclr_dz_true, k_bclr_always,
    k_crand,       k_crandc,       k_creqv,         k_crnand,    k_crnor,        k_cror,
    k_crorc,       k_crxor,        k_mcrf,          k_mcrf_same, k_mtcrf_masks,  k_mcrxr,
    k_bcl_true,    k_bcl_dnz,      k_bclrl_false,   k_bcctrl_true,
    k_cmpw_xor_blt, k_cmplw_xor_bgt, k_cmpwi_addi_bne, k_cmplwi_addi_bgt, k_cmplw_load_bge,
    k_cmpw_write_beq, k_cmplw_write_blt, k_cmpw_crnot_bgt, k_cmplw_mcrf_beq, k_cmpw_so_bso,
    k_cmpw_bgt_crand, k_cmplw_ble_cror, k_cmpw_beq_out,   k_cmplw_bgt_out,   k_cmpwi_bge_out,
};

/* A counted loop with bdnz and a nested loop with bdz exits. */
static u32 CountedLoops(u32 n)
{
  u32 sum = 0;
  __asm__ volatile("mtctr %1\n1:\taddi %0,%0,3\n\tbdnz 1b" : "+r"(sum) : "r"(n) : "ctr");
  return sum;
}

/* A loop left by forward branches in its middle: a bdz, and a beq whose compare's field only
 * that way out stores. Records the sum, the count, CTR and cr0 after the exit. */
static u32* ForwardExits(u32* out, u32 n, u32 stop)
{
  u32 sum = 0, i = 0, ctr, cr;
  __asm__ volatile("cmpwi %[s],0\n\tmtctr %[n]\n"
                   "1:\taddi %[s],%[s],5\n\tbdz 2f\n\taddi %[i],%[i],1\n\t"
                   "cmplw %[i],%[stop]\n\tbeq 2f\n\txor %[s],%[s],%[i]\n\tb 1b\n"
                   "2:\tmfctr %[c]\n\tmfcr %[r]"
                   : [s] "+r"(sum), [i] "+r"(i), [c] "=r"(ctr), [r] "=r"(cr)
                   : [n] "r"(n), [stop] "r"(stop)
                   : "ctr", "cr0");
  out[0] = sum;
  out[1] = i;
  out[2] = ctr;
  out[3] = cr >> 28;
  return out + 4;
}

/* A loop that stores through a register on every pass and is left by a forward branch on a
 * compare whose field only that way out stores (the stores between the loop's head and the
 * compare leave the block nowhere). Bounds across 2^31 tell a signed test from an unsigned one.
 * Records the passes, the last value, cr0 after the exit and the bytes stored. */
#define STORE_LOOP(name, compare, branch)                                                          \
  static u32* name(u32* out, u32 start, u32 stop)                                                  \
  {                                                                                                \
    unsigned char bytes[16] = {0};                                                                 \
    u32 i = start, n = 0, k, cr;                                                                   \
    __asm__ volatile("cmpwi %[i],0\n"                                                              \
                     "1:\tclrlwi %[k],%[i],28\n\tstbx %[i],%[p],%[k]\n\taddi %[i],%[i],1\n\t"        \
                     compare "\n\t" branch " 2f\n\taddi %[n],%[n],1\n\tb 1b\n"                      \
                     "2:\tmfcr %[r]"                                                               \
                     : [i] "+&b"(i), [n] "+&r"(n), [k] "=&r"(k), [r] "=&r"(cr)                     \
                     : [p] "b"(bytes), [stop] "r"(stop)                                            \
                     : "cr0", "memory");                                                           \
    out[0] = n;                                                                                    \
    out[1] = i;                                                                                    \
    out[2] = cr >> 28;                                                                             \
    u32 sum = 0;                                                                                   \
    for (u32 b = 0; b < sizeof(bytes); ++b)                                                        \
      sum = sum * 31 + bytes[b];                                                                   \
    out[3] = sum;                                                                                  \
    return out + 4;                                                                                \
  }

STORE_LOOP(StoreLoopUnsigned, "cmplw %[i],%[stop]", "bge")
STORE_LOOP(StoreLoopSigned, "cmpw %[i],%[stop]", "bgt")
STORE_LOOP(StoreLoopEqual, "cmplwi %[i],0", "beq")

/* Loops one after the other in one function: a loop over a table, a loop with ten live values
 * (more than the host registers a loop may keep besides its downcount), and nested loops whose
 * inner head is reached from the outer one on each pass. */
static const u32 kLoopWords[8] = {0x12345678, 0x9ABCDEF0, 7, 0xFFFFFFFF, 0x80000000, 3, 0, 99};

static u32 LoopsInSequence(u32 n)
{
  u32 crc = 0xFFFFFFFFu;
  for (u32 i = 0; i < n; ++i)
    crc = (crc >> 3) ^ (kLoopWords[i & 7] * 0x9E3779B9u);
  u32 a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8, k = 9, m = 10;
  for (u32 i = 0; i < n; ++i)
  {
    a += b ^ i;
    b += c;
    c ^= d + i;
    d += e;
    e ^= f;
    f += g ^ a;
    g += h;
    h ^= k + b;
    k += m;
    m ^= a + crc;
  }
  u32 count = 0;
  for (u32 i = 2; i < n; ++i)
    for (u32 j = i; j < n * 2; j += i)
      count += (j & 3) + (count >> 7);
  return crc ^ a ^ b ^ c ^ d ^ e ^ f ^ g ^ h ^ k ^ m ^ count;
}

/* A loop whose forward branches skip parts of its body to later instructions of the loop: a beq
 * past an inner loop, and a bgt on a compare whose field the way that stays writes again (a
 * cmpwi) while the instruction it skips to reads CR. Fourteen live values, more than a loop
 * keeps in host registers. Records the sums and the CR fields seen. */
static const u32 kJoinWords[16] = {0x12345678, 3, 0xFFFFFFFE, 0x80000001, 6, 0, 0x7FFFFFFF, 5,
                                   0x9E3779B9, 2, 0xC0000003, 1, 0x00010004, 7, 0xDEADBEEF, 4};

static u32* ForwardJoins(u32* out, u32 count, u32 limit)
{
  u32 i = 0, s = 0, x = 0, g = 7, h = 9, m = 1, cr = 0, v, t, c, off;
  /* "b": the operands of addi are never r0, which it reads as 0. */
  __asm__ volatile("cmplw %[i],%[n]\n\tbge 9f\n"
                   "1:\trlwinm %[off],%[i],2,26,29\n\tlwzx %[v],%[p],%[off]\n\t"
                   "andi. %[t],%[v],3\n\tbeq 3f\n\t"
                   "add %[s],%[s],%[t]\n\txor %[x],%[x],%[v]\n"
                   "2:\taddi %[t],%[t],-1\n\tadd %[g],%[g],%[t]\n\tcmpwi %[t],0\n\tbgt 2b\n\t"
                   "addi %[s],%[s],1\n"
                   "3:\tadd %[x],%[x],%[v]\n\tcmplw %[x],%[lim]\n\tbgt 4f\n\t"
                   "cmpwi %[x],0\n\trotlwi %[x],%[x],1\n\txor %[h],%[h],%[x]\n"
                   "4:\tmfcr %[c]\n\trlwinm %[c],%[c],4,28,31\n\tadd %[cr],%[cr],%[c]\n\t"
                   "mullw %[m],%[m],%[h]\n\taddi %[m],%[m],1\n\t"
                   "addi %[i],%[i],1\n\tcmplw %[i],%[n]\n\tblt 1b\n"
                   "9:"
                   : [i] "+&b"(i), [s] "+&b"(s), [x] "+&r"(x), [g] "+&r"(g), [h] "+&r"(h),
                     [m] "+&b"(m), [cr] "+&r"(cr), [v] "=&r"(v), [t] "=&b"(t), [c] "=&r"(c),
                     [off] "=&r"(off)
                   : [p] "b"(kJoinWords), [n] "r"(count), [lim] "r"(limit)
                   : "cr0", "memory");
  out[0] = s;
  out[1] = x;
  out[2] = g;
  out[3] = h;
  out[4] = m;
  out[5] = cr;
  return out + 6;
}

/* A loop whose compare is two instructions from its branch (a load and an add between, as in a
 * sort's partition): a bgt out of the loop to code that reads CR at once (mfcr), and the back
 * edge's own compare closing each pass. Values across 2^31 tell a signed test from an unsigned
 * one. Records the passes, the sum and the field seen where the loop was left. */
#define HELD_COMPARE(name, compare)                                                                \
  static u32* name(u32* out, u32 count, u32 pivot)                                                 \
  {                                                                                                \
    u32 i = 0, s = 0, v, w, off, cr = 0;                                                           \
    __asm__ volatile("cmpw %[i],%[i]\n"                                                             \
                     "1:\trlwinm %[off],%[i],2,26,29\n\tlwzx %[v],%[p],%[off]\n\t"                  \
                     compare "\n\tlwzx %[w],%[p],%[off]\n\tadd %[s],%[s],%[w]\n\t"                  \
                     "bgt 2f\n\taddi %[i],%[i],1\n\tcmplw %[i],%[n]\n\tblt 1b\n\tb 3f\n"           \
                     "2:\tmfcr %[r]\n"                                                             \
                     "3:"                                                                          \
                     : [i] "+&b"(i), [s] "+&r"(s), [v] "=&r"(v), [w] "=&r"(w), [off] "=&r"(off),   \
                       [r] "+&r"(cr)                                                               \
                     : [p] "b"(kJoinWords), [n] "r"(count), [pv] "r"(pivot)                        \
                     : "cr0", "memory");                                                           \
    out[0] = i;                                                                                    \
    out[1] = s;                                                                                    \
    out[2] = cr >> 28;                                                                             \
    return out + 3;                                                                                \
  }

HELD_COMPARE(HeldCompareUnsigned, "cmplw %[v],%[pv]")
HELD_COMPARE(HeldCompareSigned, "cmpw %[v],%[pv]")

u32 kernel_main(u32* out)
{
  u32* const start = out;
  for (u32 k = 0; k < sizeof(kKernels) / sizeof(kKernels[0]); ++k)
    for (u32 c = 0; c < sizeof(kCounters) / sizeof(kCounters[0]); ++c)
      for (u32 r = 0; r < sizeof(kConditions) / sizeof(kConditions[0]); ++r)
        out = kKernels[k](out, kCounters[c], kConditions[r]);
  for (u32 n = 1; n < 40; n += 7)
    *out++ = CountedLoops(n);
  for (u32 n = 0; n < 2000; n += 333)
    *out++ = LoopsInSequence(n);
  /* CTR 0 wraps at the first bdz, so the compare ends that loop. */
  static const u32 kExits[][2] = {{1, 5}, {3, 10}, {10, 4}, {10, 10}, {0, 7}, {200, 150}};
  for (u32 e = 0; e < sizeof(kExits) / sizeof(kExits[0]); ++e)
    out = ForwardExits(out, kExits[e][0], kExits[e][1]);
  /* The last pair runs long enough for slices to end inside the loop. */
  static const u32 kStoreLoops[][2] = {
      {0x7FFFFFFC, 0x80000002}, {0xFFFFFFFA, 3}, {5, 5}, {0x80000000, 0x80000004}, {0, 300000}};
  for (u32 e = 0; e < sizeof(kStoreLoops) / sizeof(kStoreLoops[0]); ++e)
  {
    out = StoreLoopUnsigned(out, kStoreLoops[e][0], kStoreLoops[e][1]);
    out = StoreLoopSigned(out, kStoreLoops[e][0], kStoreLoops[e][1]);
    /* From below 0 up to it: as many passes as the stop's low bits say. */
    out = StoreLoopEqual(out, 0u - (kStoreLoops[e][1] & 0x3FFFF) - 1, kStoreLoops[e][1]);
  }
  /* The last count runs long enough for slices to end inside the loop. */
  static const u32 kJoins[][2] = {{0, 5},          {1, 0},           {16, 0x80000000},
                                  {33, 0xFFFFFFFF}, {100, 0x40000000}, {400000, 0x7FFFFFFF}};
  for (u32 e = 0; e < sizeof(kJoins) / sizeof(kJoins[0]); ++e)
    out = ForwardJoins(out, kJoins[e][0], kJoins[e][1]);
  /* Left mid-way on the first, a later or no pass; the last runs long enough for slices to end
   * inside the loop. */
  static const u32 kHeld[][2] = {{5, 0},          {16, 0x7FFFFFFF}, {16, 0xDEADBEEE},
                                 {40, 0x80000001}, {300000, 0xFFFFFFFF}};
  for (u32 e = 0; e < sizeof(kHeld) / sizeof(kHeld[0]); ++e)
  {
    out = HeldCompareUnsigned(out, kHeld[e][0], kHeld[e][1]);
    out = HeldCompareSigned(out, kHeld[e][0], kHeld[e][1]);
  }
  return (u32)(out - start);
}
