/* The demo's layout: code and read-only data from 0x80004000, then data and BSS; the stack
 * below 0x80700000 (the XFB starts at 0x80800000). No ELF headers in the loaded image. */
ENTRY(_start)
PHDRS
{
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
}
SECTIONS
{
  . = 0x80004000;
  .text : { KEEP(*(.text.start)) *(.text .text.*) } :text
  .rodata : { *(.rodata .rodata.* .sdata2 .sdata2.*) } :text
  . = ALIGN(32);
  .data : { *(.data .data.* .sdata .sdata.*) } :data
  .bss : { __bss_start = .; *(.bss .bss.* .sbss .sbss.*) *(COMMON) __bss_end = .; } :data
  __stack_top = 0x80700000;
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.attributes) }
}
