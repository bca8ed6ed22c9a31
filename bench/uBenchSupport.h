// Small pieces every benchmark needs: where the Firebird client library is, and a median.
#pragma once

#include <Poco/File.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/uPlatform.h"

/// The first of the system's standard Firebird client library paths that exists; throws when
/// there is none.
inline std::string ClientLibrary() {
  for (const std::string& path : platform::DefaultFirebirdClientPaths()) {
    if (Poco::File(path).exists()) return path;
  }
  throw std::runtime_error("no Firebird client library on this computer");
}

/// The middle value (the upper one of an even count); `values` must not be empty.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}
