/*
 * Rewrites statement text from named parameters to positional ones and supplies the name and
 * literal helpers around it. TranslateNamedParams walks the text once, left to right, and asks
 * SkipVerbatim at each position whether a literal, quoted identifier or comment begins there. Such
 * a span is copied whole, so a colon inside it is not taken for a parameter. The functions share
 * no state.
 */
#include "db/uFBParams.h"

#include <algorithm>
#include <cctype>

namespace {

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// The closing delimiter of an alternative string literal q'<open>...<close>'.
char ClosingDelimiter(char open) {
  switch (open) {
    case '(':
      return ')';
    case '[':
      return ']';
    case '{':
      return '}';
    case '<':
      return '>';
    default:
      return open;
  }
}

// The position just past the text that starts at `i` and must be copied as it is (a literal, a
// quoted identifier or a comment), or `i` when none starts there.
std::size_t SkipVerbatim(const std::string& sql, std::size_t i) {
  const char c = sql[i];
  const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
  if (c == '\'' || c == '"') {
    // A doubled quote stands for one quote inside.
    std::size_t j = i + 1;
    while (j < sql.size()) {
      // In 'a''b' the quote at 2 has a twin at 3, so the scan jumps to 4; the quote at 5 has none,
      // and 6 is returned. Without a closing quote the rest of the text counts as literal.
      if (sql[j] == c && (j + 1 >= sql.size() || sql[j + 1] != c)) return j + 1;
      j += sql[j] == c ? 2 : 1;
    }
    return sql.size();
  }
  if (c == '-' && next == '-') {
    const std::size_t end = sql.find('\n', i);
    return end == std::string::npos ? sql.size() : end;
  }
  if (c == '/' && next == '*') {
    // The search starts past the opening pair, whose star could otherwise pair with a slash right
    // after it.
    const std::size_t end = sql.find("*/", i + 2);
    return end == std::string::npos ? sql.size() : end + 2;
  }
  // A q that ends a longer word, as in seq, opens no alternative literal.
  const bool word_start = i == 0 || !IsNameChar(sql[i - 1]);
  if ((c == 'q' || c == 'Q') && next == '\'' && word_start && i + 2 < sql.size()) {
    const std::string close = std::string(1, ClosingDelimiter(sql[i + 2])) + "'";
    const std::size_t end = sql.find(close, i + 3);
    return end == std::string::npos ? sql.size() : end + 2;
  }
  return i;
}

}  // namespace

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

std::string UpperAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string QuotedLiteral(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

TFBParsedSQL TranslateNamedParams(const std::string& sql) {
  TFBParsedSQL parsed;
  parsed.sql.reserve(sql.size());
  std::size_t i = 0;
  while (i < sql.size()) {
    const std::size_t verbatim_end = SkipVerbatim(sql, i);
    if (verbatim_end != i) {
      parsed.sql.append(sql, i, verbatim_end - i);
      i = verbatim_end;
      continue;
    }
    if (sql[i] != ':' || i + 1 >= sql.size() || !IsNameStart(sql[i + 1])) {
      parsed.sql += sql[i++];
      continue;
    }
    std::size_t end = i + 1;
    while (end < sql.size() && IsNameChar(sql[end])) ++end;
    const std::string name = sql.substr(i + 1, end - i - 1);
    const auto known = std::find_if(parsed.names.begin(), parsed.names.end(),
                                    [&](const std::string& n) { return SameName(n, name); });
    // For :a, :B, :A the positions become 0, 1, 0 and the names a, B. The index is taken before
    // the push: for a new name the distance to the end is the place it is about to get.
    parsed.positions.push_back(static_cast<int>(known - parsed.names.begin()));
    if (known == parsed.names.end()) parsed.names.push_back(name);
    parsed.sql += '?';
    i = end;
  }
  return parsed;
}
