/* The apploader runs where the boot loads it: 0x81200000. One image, BSS included. */
ENTRY(apploader_entry)
SECTIONS
{
  . = 0x81200000;
  .text : { *(.text .text.*) }
  .rodata : { *(.rodata .rodata.* .sdata2 .sdata2.*) }
  .data : { *(.data .data.* .sdata .sdata.*) }
  .bss : { *(.bss .bss.* .sbss .sbss.*) *(COMMON) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.attributes) }
}
