// Statement text: named parameters (":name") translated to the C API's positional ones, and the
// small text helpers that build statements.
#pragma once

#include <string>
#include <vector>

/// A statement text whose named parameters are replaced by "?".
struct TFBParsedSQL {
  std::string sql;
  /// Distinct parameter names in order of first use, as first written.
  std::vector<std::string> names;
  /// For each "?" in `sql`, in order, the index of its name in `names`.
  std::vector<int> positions;
};

/// Replaces every ":name" (a letter or "_", then letters, digits, "_" or "$") by "?". String
/// literals ('...', q'{...}'), quoted identifiers ("...") and comments (-- and /* */) are copied
/// unchanged. Names match without regard to letter case; a repeated name gives a "?" each time.
TFBParsedSQL TranslateNamedParams(const std::string& sql);

/// Whether two parameter or column names are equal without regard to ASCII letter case.
bool SameName(const std::string& a, const std::string& b);

/// The text with ASCII letters in upper case, as Firebird folds unquoted names.
std::string UpperAscii(std::string text);

/// An SQL string literal: the text in single quotes, every quote inside doubled.
std::string QuotedLiteral(const std::string& text);
