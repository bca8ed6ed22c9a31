// Values from outside (requests, files, ISTP-SC, the system) on their way into pages and answers.
#pragma once

#include <cstdint>
#include <string>

/// Outside text for an HTML page: valid UTF-8, then TextToHtml, so that it never becomes markup.
std::string PageText(const std::string& AText);

/// Outside text as an element's content or an attribute's value: valid UTF-8, every markup
/// character escaped, blanks kept so that table cells can wrap.
std::string HtmlValue(const std::string& AText);

/// A value for a URL's query: every byte but letters, digits and "-._~" percent-encoded, so it
/// can neither end an attribute nor add a parameter.
std::string QueryValue(const std::string& AText);

/// A form field read as an integer: 0 when it is absent or not a 32-bit number.
int FormInteger(const std::string& AText);

/// Reads a 32-bit integer (optional sign, decimal digits, nothing else); false when the text is
/// not one.
bool TryInteger(const std::string& AText, std::int32_t& AValue);

/// A request value that must be a 32-bit integer (optional sign, decimal digits). Throws
/// std::invalid_argument naming the value otherwise, which ends the request with status 500.
std::int32_t RequiredInteger(const std::string& AText);
