// What the fuzz targets share: the input as text, a broken promise as a crash the fuzzer reports,
// and a scratch folder for the targets that work on files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

inline std::string Text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

/// Ends the run with `promise` when it does not hold: the fuzzer keeps the input as a crash.
inline void Require(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

/// A new empty folder (native, trailing "/") for a target's files, in TMPDIR (else /tmp). Left
/// in place: scripts/fuzz.sh gives each run a TMPDIR in memory and removes it afterwards.
std::string ScratchFolder();

/// Ends the run unless this process has no network interface but loopback: a target whose input
/// may name any address runs in a network namespace of its own (scripts/fuzz.sh runs every target
/// so), where nothing can leave this computer.
void RequireLoopbackOnly();

}  // namespace fuzz
