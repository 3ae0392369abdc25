// stuck_plugin.cpp - a stand-in plug-in whose command "LOOP" never returns: it keeps calling
// eatMessages and ignores the answer, as a run caught in a loop that misses its checks would.
// It marks its progress in files (unbuffered) and writes its own log through a stdio stream
// that it never flushes, so a host that ends it must flush the log itself.
#include <cstdio>
#include <cstring>

#include "host/plugin_api.h"

namespace {

TorvEatMessagesFn eatMessages = nullptr;
std::FILE* logFile = nullptr;
char logBuffer[1 << 16];

int registerSlots(TorvRegisterFn reg) {
  void* slot = nullptr;
  if (reg("eatMessages", &slot) == 1) eatMessages = reinterpret_cast<TorvEatMessagesFn>(slot);
  return 0;
}

void mark(const char* name) {
  if (std::FILE* f = std::fopen(name, "w")) std::fclose(f);
}

void modelInit(const char*, char*, TorvRegisterFn reg) {
  registerSlots(reg);
  logFile = std::fopen("stuck.log", "w");
  if (logFile) std::setvbuf(logFile, logBuffer, _IOFBF, sizeof logBuffer);
}

int execSimCommand(const char* text, int length, int* status) {
  *status = 1;
  if (length == 4 && std::strncmp(text, "LOOP", 4) == 0) {
    if (logFile) std::fputs("loop started\n", logFile);
    mark("started");
    int answers = 0;
    for (;;) {
      if (eatMessages && eatMessages() != 0 && answers++ == 0) {
        if (logFile) std::fputs("stop requested\n", logFile);
        mark("stop_seen");
      }
    }
  }
  return 0;
}

void quitSimModel() {
  if (logFile) std::fclose(logFile);
  logFile = nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int queryExport(const char* name,
                                                                  void** address) {
  if (std::strcmp(name, "modelInit") == 0) {
    *address = reinterpret_cast<void*>(&modelInit);
  } else if (std::strcmp(name, "execSimCommand") == 0) {
    *address = reinterpret_cast<void*>(&execSimCommand);
  } else if (std::strcmp(name, "quitSimModel") == 0) {
    *address = reinterpret_cast<void*>(&quitSimModel);
  } else {
    return 0;
  }
  return 1;
}
