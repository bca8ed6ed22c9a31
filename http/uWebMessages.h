// The request and the response that the transport hands to the handlers.
#pragma once

#include <Poco/Net/NameValueCollection.h>

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>

/// A received request as the transport hands it over.
struct TWebRequestParts {
  std::string method;
  std::string target;  // as on the request line
  Poco::Net::NameValueCollection fields;
  std::string remote_addr;  // IPv4 clients in their IPv4 form
  std::string body;         // the whole body as received (raw bytes)
};

/// One received request: header fields, form fields, body text and the client's address.
/// Owned by the request's thread; every value is fixed when it is built.
class TWebRequest {
 public:
  explicit TWebRequest(TWebRequestParts parts);
  TWebRequest(const TWebRequest&) = delete;
  TWebRequest& operator=(const TWebRequest&) = delete;

  const std::string& Method() const { return method_; }
  /// Path of the URL without the query, %-escapes decoded, as sent ("/" for the root).
  const std::string& PathInfo() const { return path_info_; }
  /// Value of the header line `name` (any letter case) as sent; empty when absent.
  std::string GetFieldByName(const std::string& name) const;
  /// Pairs of a body sent as application/x-www-form-urlencoded ("+" and %-escapes decoded,
  /// values read in the declared charset, UTF-8 when none); empty for any other body.
  const Poco::Net::NameValueCollection& ContentFields() const { return content_fields_; }
  /// Pairs of the URL's query ("+" and %-escapes decoded, values read as UTF-8); the
  /// administrator's pages read their choices here.
  const Poco::Net::NameValueCollection& QueryFields() const { return query_fields_; }
  /// The body as UTF-8, read in the charset that the content type declares; Windows-1250 (the
  /// station's ANSI code page) when it declares none or one that is not known. Converted on
  /// first use, so bodies that are not text (photos) are never converted.
  const std::string& Content() const;
  /// The body's bytes as received.
  const std::string& Body() const { return body_; }
  /// The client's IP address; IPv4 clients in their IPv4 form ("127.0.0.1").
  const std::string& RemoteAddr() const { return remote_addr_; }

 private:
  std::string method_;
  std::string path_info_;
  Poco::Net::NameValueCollection fields_;
  Poco::Net::NameValueCollection content_fields_;
  Poco::Net::NameValueCollection query_fields_;
  std::string body_;
  std::string charset_;  // declared by the content type; empty when none
  mutable std::optional<std::string> content_;
  std::string remote_addr_;

  void ReadBody(const std::string& content_type);
};

/// The answer to one request. Content is kept as the bytes that go out: text is encoded in the
/// charset of the content type in force when it is set.
class TWebResponse {
 public:
  /// Puts a finished response on the wire; called at most once. It may take the content.
  using TSender = std::function<void(TWebResponse&)>;

  explicit TWebResponse(TSender sender);
  TWebResponse(const TWebResponse&) = delete;
  TWebResponse& operator=(const TWebResponse&) = delete;

  int StatusCode() const { return status_code_; }
  void SetStatusCode(int status_code) { status_code_ = status_code; }
  const std::string& ContentType() const { return content_type_; }
  void SetContentType(const std::string& content_type) { content_type_ = content_type; }

  /// Body bytes to send.
  const std::string& Content() const { return content_; }
  /// Moves the body bytes out, for the sender: a page may be many megabytes.
  std::string TakeContent() { return std::move(content_); }
  /// Sets the body from UTF-8 text, encoded for the charset of ContentType() (UTF-8 when it
  /// names none or one that is not known). Drops a content stream.
  void SetContent(const std::string& text);
  /// The same; a UTF-8 body is taken over without a copy (pages of megabytes).
  void SetContent(std::string&& text);
  /// A body read from a seekable stream (a photo file), from its current position to its end,
  /// sent instead of Content(). Throws std::runtime_error for a stream that cannot tell its size.
  void SetContentStream(std::unique_ptr<std::istream> stream);
  std::istream* ContentStream() const { return content_stream_.get(); }
  std::int64_t ContentStreamLength() const { return content_stream_length_; }

  /// Sends the response now; later calls do nothing.
  void SendResponse();
  bool Sent() const { return sent_; }

 private:
  TSender sender_;
  int status_code_ = 200;
  std::string content_type_ = "text/html";
  std::string content_;
  std::unique_ptr<std::istream> content_stream_;
  std::int64_t content_stream_length_ = 0;
  bool sent_ = false;
};
