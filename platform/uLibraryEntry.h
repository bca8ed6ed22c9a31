// How a shared library marks its exports and runs code at load and unload on this system.
#pragma once

#define TAVRIX_EXPORT extern "C" __attribute__((visibility("default")))

// The load runs before the library's ordinary static objects are built, so the few objects it
// uses are built before it. The unload runs before the static objects are destroyed.
#define TAVRIX_EARLY_INIT __attribute__((init_priority(101)))
#define TAVRIX_ON_LOAD(function) __attribute__((constructor(102))) static void function()
#define TAVRIX_ON_UNLOAD(function) __attribute__((destructor)) static void function()
