/* Opens the console's Bluetooth device through the IPC registers as Wii software's Bluetooth
 * stack does first, then idles, so that whatever stops the console is the device's doing.
 * Records in GUEST_RESULTS:
 *   [0] 1 once the open was answered
 *   [1] the open's result (the descriptor)
 *   [2] acknowledgements taken, [3] replies taken
 * The HID4 move at start-up marks the program as Wii software for the executable readers. */
#include "guest.h"
#include "ipc_client.h"

#define BLOCK 0x80010000u
#define PATH "/dev/usb/oh1/57e/305"

enum
{
  R_DONE,
  R_RESULT,
  R_ACKS,
  R_REPLIES,
};

static unsigned replied;

static void on_ack(void)
{
  ++GUEST_RESULTS[R_ACKS];
}

static void on_reply(unsigned address)
{
  ++GUEST_RESULTS[R_REPLIES];
  if (address == (BLOCK & 0x3FFFFFFFu))
    replied = 1;
}

int main(void)
{
  unsigned hid4;
  __asm__ volatile("mfspr %0, 1011" : "=r"(hid4));
  __asm__ volatile("mtspr 1011, %0" : : "r"(hid4));

  volatile unsigned* block = (volatile unsigned*)BLOCK;
  for (unsigned i = 0; i < 16; ++i)
    block[i] = 0;
  volatile char* path = (volatile char*)(block + 8);
  const char* text = PATH;
  while ((*path++ = *text++) != 0)
  {
  }
  block[0] = 1; /* open */
  block[3] = (BLOCK + 0x20) & 0x3FFFFFFFu;
  block[4] = 3; /* read and write */
  IPC_PPCMSG = BLOCK & 0x3FFFFFFFu;
  IPC_PPCCTRL = CTRL_IRQS | CTRL_X1;
  while (!replied)
    take_interrupt();
  GUEST_RESULTS[R_RESULT] = block[1];
  GUEST_RESULTS[R_DONE] = 1;
  for (;;)
  {
  }
}
