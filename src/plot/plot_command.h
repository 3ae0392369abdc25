// plot_command.h - PLOT: logged run data drawn against a chosen x variable.
#ifndef TORV_PLOT_PLOT_COMMAND_H
#define TORV_PLOT_PLOT_COMMAND_H

namespace torv {

class Executive;

// The PLOT handler: the command's items are in the token list.
void plotCommand(Executive& exec);

}  // namespace torv

#endif
