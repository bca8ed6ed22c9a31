// What the administrative pages accept from a browser. A foreign site's page that the station
// computer's browser opens must neither read the pages (by rebinding its own name to this
// computer's address) nor send them a form.
#pragma once

#include <string>

class TWebRequest;
class TWebResponse;

/// Whether a Host header value (host, or host ":" port; an IPv6 address in brackets) names this
/// computer: one of its addresses (loopback included), "localhost", its host name or the setting
/// "localAddress", in any letter case. An empty or malformed value does not.
bool NamesThisComputer(const std::string& AHost);

/// Whether an Origin or Referer value is this server: scheme "http", a host that names this
/// computer and the same port as the request's Host header `AHost` (80 when it names none).
bool IsOwnOrigin(const std::string& AOrigin, const std::string& AHost);

/// Answers a request for a page that must not be served, and gives true; false leaves the request
/// to its handler. 421 when its Host header does not name this computer; 403, written to the
/// error log with the client's address, when a request other than GET or HEAD carries an Origin
/// or a Referer that is not this server.
bool RefusePageRequest(const TWebRequest& ARequest, TWebResponse& AResponse);
