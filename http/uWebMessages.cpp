/*
 * Turns the raw parts of a received request into decoded values and prepares the bytes of an
 * answer. A request is parsed in its constructor: path and query from the target, then form fields
 * if the content type says so, while the body text is converted on first use. In an answer, text
 * is encoded when it is set, so the content type must be set before the content. Text and stream
 * replace each other, and the sender gets the response itself, once.
 */
#include "http/uWebMessages.h"

#include <Poco/Net/MediaType.h>
#include <Poco/TextConverter.h>
#include <Poco/TextEncoding.h>
#include <Poco/URI.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/Windows1250Encoding.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace {

/// The encoding of a charset name among Poco's built-in ones (UTF-8/16/32, ASCII, ISO-8859-1,
/// -2, -15, Windows-1250 to -1252); null when unknown. Nothing is registered with Poco: objects
/// of this library left in Poco's registry would outlive the library's unload.
Poco::TextEncoding::Ptr FindCharset(const std::string& name) {
  if (name.empty()) return {};
  return Poco::TextEncoding::find(name);
}

// The result refers to one of the arguments, which callers pass as temporaries, so it must be used
// within the same full expression.
const Poco::TextEncoding& CharsetOr(const Poco::TextEncoding::Ptr& charset,
                                    const Poco::TextEncoding& fallback) {
  return charset ? *charset : fallback;
}

/// The content type and its charset parameter; empty parts for a missing or malformed header.
Poco::Net::MediaType ParseMediaType(const std::string& content_type) {
  try {
    return Poco::Net::MediaType(content_type);
  } catch (const Poco::Exception&) {
    // A malformed header from a client must not fail the request: the empty type matches no form
    // type and names no charset.
    return Poco::Net::MediaType("", "");
  }
}

std::string CharsetOf(const Poco::Net::MediaType& type) {
  return type.hasParameter("charset") ? type.getParameter("charset") : std::string();
}

/// Bytes that cannot be read in `from` become '?', so the result is always valid in `to`.
std::string Convert(const std::string& text, const Poco::TextEncoding& from,
                    const Poco::TextEncoding& to) {
  Poco::TextConverter converter(from, to, '?');
  std::string result;
  converter.convert(text, result);
  return result;
}

std::string ToUtf8(const std::string& bytes, const Poco::TextEncoding& from) {
  return Convert(bytes, from, Poco::UTF8Encoding());
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// One name or value of a URL-encoded form: "+" is a blank, "%XX" a byte; a "%" without two
/// hex digits stays as written.
std::string FormDecode(std::string_view text) {
  // Decoding gives raw bytes, not characters: "%C5" becomes 12 * 16 + 5 = 197, and the charset is
  // applied afterwards to the whole value.
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      bytes += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

// Pairs are split before decoding, so an escaped "&" or "=" stays inside its value. "a=1&&b" gives
// a = "1" and b = "": the empty pair is skipped, and a name without "=" gets an empty value.
// Repeated names are all kept.
Poco::Net::NameValueCollection ParseForm(std::string_view body, const Poco::TextEncoding& from) {
  Poco::Net::NameValueCollection fields;
  while (!body.empty()) {
    const std::size_t end = std::min(body.find('&'), body.size());
    const std::string_view pair = body.substr(0, end);
    body.remove_prefix(std::min(end + 1, body.size()));
    if (pair.empty()) continue;
    const std::size_t equals = std::min(pair.find('='), pair.size());
    const std::string_view value = equals < pair.size() ? pair.substr(equals + 1) : "";
    fields.add(ToUtf8(FormDecode(pair.substr(0, equals)), from), ToUtf8(FormDecode(value), from));
  }
  return fields;
}

/// The query of a request target: after the first "?", without a fragment.
std::string_view QueryOf(std::string_view target) {
  const std::size_t start = target.find('?');
  if (start == std::string_view::npos) return {};
  target.remove_prefix(start + 1);
  return target.substr(0, target.find('#'));
}

std::string PathOf(const std::string& uri) {
  try {
    return Poco::URI(uri).getPath();
  } catch (const Poco::Exception&) {
    // Poco rejects the target, for example for a broken %-escape; the path is then the raw text
    // before "?", its escapes undecoded.
    return uri.substr(0, uri.find('?'));
  }
}

std::int64_t StreamLength(std::istream& stream) {
  const std::istream::pos_type start = stream.tellg();
  stream.seekg(0, std::ios::end);
  const std::istream::pos_type end = stream.tellg();
  // The position is put back, so the sender reads from where the length was counted: position 100
  // of 1000 bytes gives 900.
  stream.seekg(start);
  if (start < 0 || end < 0 || !stream) throw std::runtime_error("Délku odpovědi nelze zjistit");
  return static_cast<std::int64_t>(end - start);
}

}  // namespace

TWebRequest::TWebRequest(TWebRequestParts parts)
    : method_(std::move(parts.method)),
      path_info_(PathOf(parts.target)),
      fields_(std::move(parts.fields)),
      query_fields_(ParseForm(QueryOf(parts.target), Poco::UTF8Encoding())),
      body_(std::move(parts.body)),
      remote_addr_(std::move(parts.remote_addr)) {
  // Needs fields_ and body_, so it runs after both have been moved in.
  ReadBody(fields_.get("Content-Type", ""));
}

void TWebRequest::ReadBody(const std::string& content_type) {
  const Poco::Net::MediaType type = ParseMediaType(content_type);
  charset_ = CharsetOf(type);
  if (type.matches("application", "x-www-form-urlencoded")) {
    content_fields_ = ParseForm(body_, CharsetOr(FindCharset(charset_), Poco::UTF8Encoding()));
  }
}

const std::string& TWebRequest::Content() const {
  if (!content_) {
    content_ = ToUtf8(body_, CharsetOr(FindCharset(charset_), Poco::Windows1250Encoding()));
  }
  return *content_;
}

std::string TWebRequest::GetFieldByName(const std::string& name) const {
  return fields_.get(name, "");
}

TWebResponse::TWebResponse(TSender sender) : sender_(std::move(sender)) {}

// The explicit copy selects the overload below; passing text itself would call this one again
// without end.
void TWebResponse::SetContent(const std::string& text) { SetContent(std::string(text)); }

void TWebResponse::SetContent(std::string&& text) {
  content_stream_.reset();
  const Poco::TextEncoding::Ptr charset = FindCharset(CharsetOf(ParseMediaType(content_type_)));
  if (charset && !charset->isA("UTF-8")) {
    content_ = Convert(text, Poco::UTF8Encoding(), *charset);
  } else {
    content_ = std::move(text);
  }
}

void TWebResponse::SetContentStream(std::unique_ptr<std::istream> stream) {
  content_.clear();
  content_stream_length_ = StreamLength(*stream);
  content_stream_ = std::move(stream);
}

void TWebResponse::SendResponse() {
  if (sent_) return;
  // Set before the sender runs, so a call from within it does nothing and a sender that throws is
  // not run again.
  sent_ = true;
  sender_(*this);
}
