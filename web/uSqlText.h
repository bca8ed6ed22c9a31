// The text of the handlers' statements, joined from literal SQL and the names of db/uSchema.h.
#pragma once

#include <string>
#include <vector>

/// One line of a statement's text.
template <typename... TParts>
std::string SqlLine(const TParts&... parts) {
  return (std::string() + ... + parts);
}

/// Names joined by ", ", for the column lists of statements.
inline std::string NameList(const std::vector<const char*>& ANames) {
  std::string list;
  for (const char* name : ANames) list += (list.empty() ? "" : ", ") + std::string(name);
  return list;
}
