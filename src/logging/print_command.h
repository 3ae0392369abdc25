// print_command.h - the PRINT command.
#ifndef TORV_LOGGING_PRINT_COMMAND_H
#define TORV_LOGGING_PRINT_COMMAND_H

namespace torv {

class Executive;

void printCommand(Executive& exec);

}  // namespace torv

#endif
