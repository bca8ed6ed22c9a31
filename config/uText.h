// Text checks and escapes that every layer shares: UTF-8 validity, HTML page text and XML.
#pragma once

#include <string>

/// Whether AText is UTF-8 throughout: every sequence legal, none cut off at the end, no overlong
/// form and no surrogate.
bool IsValidUtf8(const std::string& AText);

/// AText with every byte that does not begin a legal UTF-8 character replaced by U+FFFD; the
/// bytes after it are read anew, so a valid character right behind a stray byte stays.
std::string ValidUtf8(const std::string& AText);

/// Whether an XML 1.0 document can carry the text unchanged as element content: valid UTF-8
/// without control characters (whose line ends a reader would change) and without U+FFFE/U+FFFF.
bool IsXmlText(const std::string& AText);

/// AText with "&", "<" and ">" as entities, and with AQuotes also the double and single quote,
/// for XML and HTML text or attribute values.
std::string XmlEscape(const std::string& AText, bool AQuotes = true);

/// Text for an HTML page: "<", ">", blanks and line feeds become "&lt;", "&gt;", "&nbsp;" and
/// "<br/>"; every other byte is copied.
std::string TextToHtml(const std::string& AText);
