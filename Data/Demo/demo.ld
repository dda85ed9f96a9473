/* The demo's layout: code and data from 0x80004000, the stack below 0x80700000 (the XFB
 * starts at 0x80800000). */
ENTRY(_start)
SECTIONS
{
  . = 0x80004000;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.* .sdata2 .sdata2.*) }
  .data : { *(.data .data.* .sdata .sdata.*) }
  .bss : { __bss_start = .; *(.bss .bss.* .sbss .sbss.*) *(COMMON) __bss_end = .; }
  __stack_top = 0x80700000;
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.attributes) }
}
