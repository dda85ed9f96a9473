/* Freestanding guest programs: text at 0x80003100, stack below 0x80400000. */
ENTRY(_start)
SECTIONS
{
  . = 0x80003100;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.* .sdata2 .sdata2.*) }
  .data : { *(.data .data.* .sdata .sdata.*) }
  .bss : { . = ALIGN(8); __bss_start = .; *(.bss .bss.* .sbss .sbss.*) *(COMMON) . = ALIGN(8); __bss_end = .; }
  __stack_top = 0x80400000;
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.attributes) }
}
