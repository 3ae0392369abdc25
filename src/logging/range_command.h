// range_command.h - the RANGE command.
#ifndef TORV_LOGGING_RANGE_COMMAND_H
#define TORV_LOGGING_RANGE_COMMAND_H

namespace torv {

class Executive;

void rangeCommand(Executive& exec);

}  // namespace torv

#endif
