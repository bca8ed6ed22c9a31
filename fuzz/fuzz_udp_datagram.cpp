// Datagrams on the broadcast port, as any host of the station network may send them: the
// communication module's datagram handler, its answers sent from a listening endpoint on
// loopback.
#include <Poco/Net/DatagramSocket.h>

#include "FuzzSupport.h"
#include "comm/dmCommModul.h"
#include "config/uNastaveni.h"
#include "platform/uTimer.h"

namespace {

struct TStation {
  TStation() {
    // Answers and broadcasts go to a socket that nobody reads.
    sink.bind(Poco::Net::SocketAddress("127.0.0.1", 0));
    Nastaveni.Server.BroadcastAddress = "127.0.0.1";
    Nastaveni.Server.Broadcast = sink.address().port();
    fuzz::Require(comm.UDPServer.Start("127.0.0.1", 0), "the endpoint listens on loopback");
  }
  Poco::Net::DatagramSocket sink{Poco::Net::SocketAddress::IPv4};
  platform::TTimerThread timers;
  TCommModul comm{timers};
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::RequireLoopbackOnly();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TStation station;
  station.comm.UDPServerUDPRead(station.comm.UDPServer, fuzz::Text(data, size),
                                station.sink.address());
  return 0;
}
