/* GLENT.EXE: one 64 KiB segment for code, data, .bss and stack, behind the
   least MZ header DOS takes. CS = SS = the PSP's segment (FFF0h relative to
   the load segment), IP = 100h, so the image is laid out as a .COM file. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

SECTIONS
{
  . = 0x100 - 32;
  .mzheader : {
    SHORT(0x5A4D)                          /* "MZ" */
    SHORT(exe_file_size % 512)             /* bytes in the last page */
    SHORT((exe_file_size + 511) / 512)     /* pages in the file */
    SHORT(0)                               /* relocations */
    SHORT(2)                               /* header paragraphs */
    SHORT(exe_min_paragraphs)              /* memory beyond the image, to fill the segment */
    SHORT(0xFFFF)                          /* the most memory */
    SHORT(0xFFF0)                          /* SS */
    SHORT(0xFFFE)                          /* SP */
    SHORT(0)                               /* checksum */
    SHORT(0x0100)                          /* IP */
    SHORT(0xFFF0)                          /* CS */
    SHORT(0x001C)                          /* relocation table */
    SHORT(0)                               /* overlay */
    LONG(0)
  }
  . = 0x100;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  exe_image_end = .;
  .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.* COMMON) __bss_end = .; }
  /* Static constructors would never run here: refuse them. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}

exe_file_size = exe_image_end - 0x100 + 32;
exe_min_paragraphs = (0x10000 - exe_image_end + 15) / 16;
ASSERT(SIZEOF(.init_array) == 0, "static constructors cannot run in the DOS program")
ASSERT(__bss_end < 0xF000, "the program leaves too little room for its stack")
