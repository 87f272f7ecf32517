#pragma once
// The command processor's built-in side: "copy *.* TARGET" without a shell.
#include <string>

#include "platform/dos/dos.hpp"
#include "platform/terminal/screen.hpp"

namespace qvr {

// Carries out a command line as the built-in processor does: "copy *.* TARGET"
// copies every regular file of the current directory (names not starting with a dot)
// into TARGET, printing each name and then the count; anything else is a bad command.
// Each file is written under a temporary name of its own and renamed into place only
// when whole; links are followed only where the runner owns them, at the source and
// at the target, and the copies never carry set-ID bits. Ctrl-C (the DOS layer's
// interrupt check) ends the copy with "^C", as it ends a command processor's.
// Returns 0 when every file was copied, 1 when any was not (each one named), the
// copy was interrupted or the command could not be carried out.
int builtin_command(Dos& dos, Screen& screen, const std::string& command_line);

// The program the command processor is: COMSPEC when it names an executable file,
// else command.com found on PATH; empty for the built-in processor.
std::string find_command_processor();

}  // namespace qvr
