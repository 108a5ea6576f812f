/*
 * Prints the command summary to the mount's output as one fixed string and returns 1, whatever
 * arguments arrive.
 */
#include "frontend/command_table.h"

namespace vfimg {

int show_usage(Context& ctx, int, char**) {
  // Adjacent literals join into one string, so a single call emits the whole text and each row
  // needs its own newline. The tabs line descriptions up at column 40 with 8-column stops: NAME's
  // syntax ends at 32 and takes one tab, CHKDSK's ends at 19 and takes three.
  ctx.mount.out->out(
      "usage: vfimg <diskfile> [n:] <command> [command_argment]\n"
      "    [n:]\t\t\t\tDiskimage Number in Diskfile\n"
      "    <command>\n"
      "\tFILES [Filename] ...\t\tDirectry listing\n"
      "\tCHKDSK [/V]\t\t\tCheck FAT & directry\n"
      "\tNAME <Srcfile> <Dstfile>\tFilename change\n"
      "\tLOAD <Filename> ...\t\tLoad file(s)\n"
      "\tBLOAD <Filename> ...\t\tBinaly load file(s)\n"
      "\tSAVE <Filename>[,Mode] ...\tSave file(s)\n"
      "\tBSAVE <Filename>,&Hxxxx ...\tBinaly save file(s) (size is autocalc)\n"
      "\tKILL <Filename> ...\t\tKill file(s)\n"
      "\tCHMOD <mode> <Filename> ...\tAttribute change(':' is volume)\n"
      "\t\t<mode>\tHEX or +-AREPB or *(View)\n"
      "\tREAD <pos> <output_filename>\tAbsolute read\n"
      "\tWRITE <pos> <input_filename>\tAbsolute write\n"
      "\t\t<pos>\tSYS,IPL,DC,DIR,ID,FAT\tArea read/write\n"
      "\t\t\tcc\t\t\tCrustor read/write\n"
      "\t\t\tH,C\t\t\tTrack read/write\n"
      "\t\t\tH,C,R\t\t\tSector read/write\n"
      "\tCLEAN [data]\t\t\tClean unused crustor & directry\n"
      "\tHELP\t\t\t\tUsage view\n"
      "\tSHELL\t\t\t\tShell mode\n"
      "\tSYNC\t\t\t\tFAT & directry writeback(shell mode)\n"
      "\tEXIT/QUIT\t\t\tQuit shell mode(shell mode)\n");
  return 1;
}

}  // namespace vfimg
