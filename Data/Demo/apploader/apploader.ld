/* The apploader runs where the boot loads it: 0x81200000. One image, BSS included, no ELF
 * headers in it. */
ENTRY(apploader_entry)
PHDRS
{
  image PT_LOAD FLAGS(7);
}
SECTIONS
{
  . = 0x81200000;
  .text : { *(.text .text.*) } :image
  .rodata : { *(.rodata .rodata.* .sdata2 .sdata2.*) } :image
  .data : { *(.data .data.* .sdata .sdata.*) } :image
  .bss : { *(.bss .bss.* .sbss .sbss.*) *(COMMON) } :image
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.attributes) }
}
