/* A disc apploader: loaded at 0x81200000, its entry function first. */
ENTRY(apploader_entry)
SECTIONS
{
  . = 0x81200000;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.* .sdata2 .sdata2.*) }
  .data : { *(.data .data.* .sdata .sdata.*) }
  .variant : { KEEP(*(.variant)) }
  .bss : { *(.bss .bss.* .sbss .sbss.*) *(COMMON) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.attributes) }
}
