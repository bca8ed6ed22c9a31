// What the handlers of the mobile devices share: the app version a request names, and the plain
// answers and refusals they give.
#pragma once

#include <initializer_list>
#include <string>

class TWebResponse;

/// Content type of every answer of the device handlers.
inline constexpr const char* kDeviceContentType = "text/html;charset=UTF-8";

/// Answers `text` with status 200 as the device handlers answer.
void AnswerText(TWebResponse& response, const std::string& text);

/// "verzeApp" as an integer: an optional sign and decimal digits; 0 for anything else.
int VersionNumber(const std::string& text);

/// A request refused before its inspection is known: the handler's `title`, "#" and the error
/// text of `code`, then `lines`, go to the error log; the answer is the error text.
void Refuse(TWebResponse& response, const std::string& title, int code,
            std::initializer_list<std::string> lines);
