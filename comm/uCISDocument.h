// The writer of the export documents for CIS.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

/// Writes an XML document (UTF-8) element by element, attributes in the order given (a DOM or
/// Poco's writer would sort them), one element per CR LF line, indented by two blanks. Texts are
/// UTF-8; the characters that XML 1.0 forbids (control characters but tab and line ends, U+FFFE,
/// U+FFFF) are left out, and attribute values keep their tabs and line ends as references.
class TCISDocumentWriter {
 public:
  using TAttributes = std::initializer_list<std::pair<const char*, std::string>>;

  TCISDocumentWriter();
  /// The document written so far; the writer is empty afterwards.
  std::string Take() { return std::move(out_); }

  void Start(const char* name, TAttributes attributes = {});
  void End(const char* name);
  /// An element with attributes and optional text; without text it is written empty.
  void Leaf(const char* name, TAttributes attributes = {}, const std::string& text = {});

 private:
  void Indent();
  void Open(const char* name, TAttributes attributes);

  std::string out_;
  int depth_ = 0;
};
