// Linked into every test program; the sanitizer runtimes read these hooks, other builds ignore
// them.
#include "tests/support/SanitizerHooks.h"

extern "C" const char* __tsan_default_options() { return testsupport::kTsanOptions; }
extern "C" const char* __tsan_default_suppressions() { return testsupport::kTsanSuppressions; }
extern "C" const char* __lsan_default_options() { return testsupport::kLsanOptions; }
extern "C" const char* __lsan_default_suppressions() { return testsupport::kLsanSuppressions; }
