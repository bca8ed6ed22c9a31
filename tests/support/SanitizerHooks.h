// Settings of the sanitizer builds for code that is not instrumented: the Firebird client with
// its embedded engine, and Qt.
#pragma once

namespace testsupport {

// The engine holds more locks at once than the thread sanitizer's deadlock detector tracks, and
// it (like Qt's painting threads) shares buffers through synchronisation the sanitizer cannot see.
inline constexpr const char* kTsanOptions = "detect_deadlocks=0";
inline constexpr const char* kTsanSuppressions =
    "race:libEngine12.so\nrace:libQt6Core.so\nrace:libQt6Gui.so\n";
// The leak checker cannot walk the thread-local blocks of the client's unloaded plugins (ICU
// among them), and what the client's loader and ICU keep after unloading is not ours: neither
// are the system loader's dependency lists of the plugins it opened, nor what GLib keeps for the
// whole process once Qt has started it, nor OpenSSL's per-thread state in the pooled threads of
// the tests' HTTPS servers. Only system libraries are named here, never our own code. The list of
// suppressions used is not printed: programs that the tests run must keep their standard error as
// it is.
inline constexpr const char* kLsanOptions = "use_tls=0:print_suppressions=0";
inline constexpr const char* kLsanSuppressions =
    "leak:libicuuc.so\nleak:libEngine12.so\nleak:libfbclient.so\nleak:add_to_global_resize\n"
    "leak:_dl_map_object_deps\nleak:libglib-2.0.so\nleak:libcrypto.so\n";

}  // namespace testsupport
