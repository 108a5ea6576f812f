// The Windows form of a file name that comes from a disk image.
#pragma once

#include <string>

namespace vfimg {

// Maps `name` so that Windows opens it as an ordinary file of the current
// folder and nothing else: each of \ : < > " | ? * and every byte below 0x20
// becomes '_' (':' would open a second data stream, '\' another folder);
// trailing dots and spaces, which Windows drops, become '_' each; and a
// reserved device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-COM9,
// LPT0-LPT9 and the COM/LPT forms with a superscript digit), in any letter
// case, with trailing spaces and with or without an extension, gets '_'
// right after the device word ("CON.BAS" -> "CON_.BAS"). Bytes 0x80-0xFF are
// kept as they are. An empty name becomes "_".
std::string windows_file_name(const std::string& name);

}  // namespace vfimg
