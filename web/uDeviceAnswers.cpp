/*
 * Builds the plain answers of the device handlers. A refusal is logged first and then answered
 * with status 200 too, so only its text marks it.
 */
#include "web/uDeviceAnswers.h"

#include <algorithm>
#include <charconv>

#include "http/uWebMessages.h"
#include "istp/uISTP.h"
#include "web/uWebLogs.h"

void AnswerText(TWebResponse& response, const std::string& text) {
  response.SetStatusCode(200);
  response.SetContentType(kDeviceContentType);
  response.SetContent(text);
}

int VersionNumber(const std::string& text) {
  const std::size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // An empty text or a lone sign has no digits and gives 0.
  if (digits == text.size() || !std::all_of(text.begin() + digits, text.end(), is_digit)) return 0;
  int value = 0;
  const char* end = text.data() + text.size();
  // Starts past the sign, since from_chars takes no '+'; digits beyond int, as in "99999999999",
  // give 0.
  if (std::from_chars(text.data() + digits, end, value).ec != std::errc()) return 0;
  return text[0] == '-' ? -value : value;
}

void Refuse(TWebResponse& response, const std::string& title, int code,
            std::initializer_list<std::string> lines) {
  ToLogLines(ErrorLogFileName(), {title, "#" + GetErrorText(code)});
  ToLogLines(ErrorLogFileName(), lines);
  AnswerText(response, GetErrorText(code));
}
