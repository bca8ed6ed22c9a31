// The HTML pages of the server are built line by line.
#pragma once

#include <string>
#include <utility>
#include <vector>

/// The lines of one HTML page; its content is every line followed by CR LF. Made per request.
class TPageProducer {
 public:
  void Clear() { lines_.clear(); }
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  std::string Content() const {
    std::size_t size = 0;
    for (const std::string& line : lines_) size += line.size() + 2;
    std::string content;
    content.reserve(size);
    for (const std::string& line : lines_) {
      content += line;
      content += "\r\n";
    }
    return content;
  }

 private:
  std::vector<std::string> lines_;
};
