// The server library's entry: load and unload, and the two exports the host calls.
#include "platform/uLibraryEntry.h"
#include "platform/uPlatform.h"
#include "server/uServer.h"

TAVRIX_ON_LOAD(OnLibraryLoad) { server::LoadModules(platform::StationFolder()); }

TAVRIX_ON_UNLOAD(OnLibraryUnload) { server::UnloadModules(); }

TAVRIX_EXPORT bool StartWebServer() { return server::StartWebServer(); }

TAVRIX_EXPORT bool StopWebServer() { return server::StopWebServer(); }
