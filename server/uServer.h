// Library entry and server lifecycle: the process-wide modules, the start and the stop.
#pragma once

#include <string>

namespace server {

/// Load: computes the station folders below `app_path` (native, with a trailing "/"), creates
/// the modules in their order and the HTTP server, not listening. Starts nothing.
void LoadModules(const std::string& app_path);
/// Unload: stops a listening server (with the stop's log lines), then frees every module.
void UnloadModules();

/// The exports' work; they never throw.
bool StartWebServer();
bool StopWebServer();

/// Whether the HTTP server listens now.
bool HTTPServerListening();

}  // namespace server
