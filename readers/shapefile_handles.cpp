#include "readers/shapefile_handles.h"

namespace {

// Shapelib's error hook takes no context; the reader runs on one thread, and
// each thread keeps its own texts.
thread_local std::string pendingMessages;

void keepMessage(const char *message) {
  if (!pendingMessages.empty()) pendingMessages += "; ";
  pendingMessages += message ? message : "";
}

}  // namespace

SAHooks messageKeepingHooks() {
  SAHooks hooks;
  SASetupDefaultHooks(&hooks);
  hooks.Error = keepMessage;
  return hooks;
}

std::string takeShapelibMessages() {
  std::string messages;
  messages.swap(pendingMessages);
  return messages;
}
