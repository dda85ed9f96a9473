#pragma once

/* Special-register bits that the CPU cores and the recompiled module both test. The module
   links nothing of the system, so this header is C11 and C++ and includes nothing. */

/* HID2: the enables of the quantised loads and stores, the write-gather pipe, paired singles
   and the locked cache. */
#define GEKKO_HID2_LSQE 0x80000000u
#define GEKKO_HID2_WPE 0x40000000u
#define GEKKO_HID2_PSE 0x20000000u
#define GEKKO_HID2_LCE 0x10000000u
