// prepare_output.h - the PREPARE and OUTPUT commands.
#ifndef TORV_LOGGING_PREPARE_OUTPUT_H
#define TORV_LOGGING_PREPARE_OUTPUT_H

namespace torv {

class Executive;

void prepareCommand(Executive& exec);
void outputCommand(Executive& exec);

}  // namespace torv

#endif
