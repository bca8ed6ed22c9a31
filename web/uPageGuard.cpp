/*
 * Decides whether a request for a page may be served, from its Host, Origin and Referer headers.
 * ParseAuthority splits a header value into host and port, and IsThisComputer compares the host
 * with the names and addresses of this computer. RefusePageRequest checks the Host of every
 * request first, then the origin of those that are neither GET nor HEAD. When it gives true the
 * response is already filled in.
 */
#include "web/uPageGuard.h"

#include <Poco/Exception.h>
#include <Poco/Net/DNS.h>
#include <Poco/String.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "config/uNastaveni.h"
#include "config/uText.h"
#include "http/uWebMessages.h"
#include "platform/uPlatform.h"
#include "web/uWebLogs.h"

namespace {

const char kTextType[] = "text/plain;charset=UTF-8";
constexpr int kDefaultHttpPort = 80;
constexpr int kMaxPort = 65535;

/// Host and port of an authority ("host", "host:port", "[v6]", "[v6]:port").
struct TAuthority {
  std::string host;
  int port = kDefaultHttpPort;
};

std::optional<int> PortNumber(const std::string& text) {
  // Five digits are enough for 65535 and keep std::stoi from overflowing; "99999" gets this far
  // and fails at the range check below.
  if (text.empty() || text.size() > 5) return std::nullopt;
  // std::stoi would accept a leading sign or blank and stop at trailing text, so everything but
  // digits is refused before it.
  if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  const int port = std::stoi(text);
  if (port < 1 || port > kMaxPort) return std::nullopt;
  return port;
}

std::optional<TAuthority> ParseAuthority(const std::string& text) {
  TAuthority authority;
  std::optional<std::string> port;
  if (!text.empty() && text.front() == '[') {
    // "[::1]:8080" has its bracket at 4, which gives the host "::1", the rest ":8080" and the port
    // "8080".
    const std::size_t close = text.find(']');
    if (close == std::string::npos) return std::nullopt;
    authority.host = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (std::count(text.begin(), text.end(), ':') > 1) {
    authority.host = text;  // an IPv6 address without brackets, and so without a port
  } else {
    const std::size_t colon = text.find(':');
    authority.host = text.substr(0, colon);
    // "host:" yields an empty port text, not a missing one, so PortNumber refuses it and the whole
    // value counts as malformed.
    if (colon != std::string::npos) port = text.substr(colon + 1);
  }
  if (authority.host.empty()) return std::nullopt;
  if (port) {
    const std::optional<int> number = PortNumber(*port);
    if (!number) return std::nullopt;
    authority.port = *number;
  }
  return authority;
}

std::string HostName() {
  try {
    return Poco::Net::DNS::hostName();
  } catch (const Poco::Exception&) {
    return {};
  }
}

bool IsThisComputer(const std::string& host) {
  for (const std::string& name :
       {std::string("localhost"), HostName(), Nastaveni.Server.LocalAddress}) {
    // HostName() is empty when the system cannot tell the name; such an entry is skipped.
    if (!name.empty() && Poco::icompare(host, name) == 0) return true;
  }
  return platform::IsOwnAddress(host);
}

void Refuse(TWebResponse& response, int status, const std::string& text) {
  response.SetStatusCode(status);
  response.SetContentType(kTextType);
  response.SetContent(text);
}

}  // namespace

bool NamesThisComputer(const std::string& AHost) {
  const std::optional<TAuthority> authority = ParseAuthority(AHost);
  return authority && IsThisComputer(authority->host);
}

bool IsOwnOrigin(const std::string& AOrigin, const std::string& AHost) {
  const std::string scheme = "http://";
  const std::optional<TAuthority> server = ParseAuthority(AHost);
  // The length check demands something after the scheme, so an Origin of "null" ends here as
  // foreign.
  if (!server || AOrigin.size() <= scheme.size() ||
      Poco::icompare(AOrigin.substr(0, scheme.size()), scheme) != 0) {
    return false;
  }
  // A Referer goes on with a path, a query or a fragment.
  const std::string rest = AOrigin.substr(scheme.size());
  const std::optional<TAuthority> origin =
      ParseAuthority(rest.substr(0, rest.find_first_of("/?#")));
  // Only the ports are compared with each other. The hosts may differ as long as both name this
  // computer, as "localhost" and its own address do.
  return origin && origin->port == server->port && IsThisComputer(origin->host);
}

bool RefusePageRequest(const TWebRequest& ARequest, TWebResponse& AResponse) {
  const std::string host = ARequest.GetFieldByName("Host");
  if (!NamesThisComputer(host)) {
    Refuse(AResponse, 421, "Stránky serveru jsou dostupné jen na adrese tohoto počítače.");
    return true;
  }
  if (ARequest.Method() == "GET" || ARequest.Method() == "HEAD") return false;
  const std::string origin = ARequest.GetFieldByName("Origin");
  const std::string referer = ARequest.GetFieldByName("Referer");
  // An absent header does not count against the request, but each one present must match: a good
  // Origin does not make up for a foreign Referer.
  if ((origin.empty() || IsOwnOrigin(origin, host)) &&
      (referer.empty() || IsOwnOrigin(referer, host))) {
    return false;
  }
  ToLogLines(ErrorLogFileName(), {"Odmítnut požadavek z cizí stránky: " +
                                      ValidUtf8(ARequest.Method() + " " + ARequest.PathInfo()),
                                  " - adresa klienta: " + ARequest.RemoteAddr(),
                                  " - Origin        : " + ValidUtf8(origin),
                                  " - Referer       : " + ValidUtf8(referer)});
  Refuse(AResponse, 403, "Požadavek odeslaný z cizí stránky byl odmítnut.");
  return true;
}
