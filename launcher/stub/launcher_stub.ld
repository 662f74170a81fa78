/* Added to the default linker script for the launcher stub: the section of
   the build settings and the payload comes after every other section (the
   base relocations included), so that onefile-pack can replace it with a
   larger one without moving anything the code refers to. */
SECTIONS
{
  .onefile BLOCK(__section_alignment__) :
  {
    KEEP (*(.onefile))
  }
}
INSERT AFTER .reloc;
