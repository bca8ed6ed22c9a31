// The exchange with CIS, the state's central system of inspection stations. Its address, form
// fields and credentials are not defined for this system, so the only exchange of this build
// sends nothing and fails; the export and the availability checks run against this interface.
#pragma once

#include <string>

/// One answer of CIS.
struct TCISAnswer {
  int Status = 0;
  std::string Body;
};

class TCISExchange {
 public:
  virtual ~TCISExchange() = default;
  /// Hands an export document (UTF-8 XML) to CIS; false when nothing was delivered. Must be safe
  /// to call from any thread; must not throw.
  virtual bool Send(const std::string& ADocument, TCISAnswer& AAnswer) = 0;
  /// Whether CIS answers within `AConnectTimeoutMs`; must not throw.
  virtual bool Available(int AConnectTimeoutMs) = 0;
};

/// This build's exchange: nothing is sent, every call fails.
class TNoCISExchange : public TCISExchange {
 public:
  bool Send(const std::string&, TCISAnswer&) override { return false; }
  bool Available(int) override { return false; }
};
