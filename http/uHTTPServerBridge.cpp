#include "http/uHTTPServerBridge.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "http/uHTTPConnection.h"

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Threads that run the I/O context while no handler runs: a handler runs on the thread that read
// its request, and a standby thread takes its place when it waits.
constexpr int kIOThreads = 2;
constexpr int kListenBacklog = 512;
// Answers that handlers gave during the grace get this long to go out before connections close.
constexpr auto kFlushTime = 150ms;
// After the grace, handlers whose waits the stop hook ended get this long to end.
constexpr auto kAbortWait = 400ms;
// When the process runs out of descriptors, accepting pauses this long.
constexpr auto kAcceptPause = 100ms;

/// Every local address: IPv6 dual-stack (IPv4 clients too) where the system has IPv6.
bool BindListeningSocket(tcp::acceptor& acceptor, std::uint16_t port) {
  error_code error;
  for (const tcp protocol : {tcp::v6(), tcp::v4()}) {
    acceptor.open(protocol, error);
    if (error) continue;
    if (protocol == tcp::v6()) acceptor.set_option(asio::ip::v6_only(false), error);
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    acceptor.bind(tcp::endpoint(protocol, port), error);
    if (!error) acceptor.listen(kListenBacklog, error);
    if (!error) return true;
    acceptor.close(error);
    // The port is taken: IPv4 would fail the same way.
    if (protocol == tcp::v6()) return false;
  }
  return false;
}

/// The client's address; IPv4 clients of the dual-stack socket in their IPv4 form ("127.0.0.1").
std::string AddressOf(const tcp::socket& socket) {
  error_code error;
  const tcp::endpoint peer = socket.remote_endpoint(error);
  if (error) return {};
  const asio::ip::address address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

}  // namespace

THTTPLimits THTTPLimits::Defaults() {
  THTTPLimits limits;
  limits.header_time = std::chrono::seconds(TAVRIX_HTTP_HEADER_SECONDS);
  limits.stall_time = std::chrono::seconds(TAVRIX_HTTP_STALL_SECONDS);
  limits.rate_window = std::chrono::seconds(TAVRIX_HTTP_RATE_WINDOW_SECONDS);
  limits.min_rate = TAVRIX_HTTP_MIN_RATE_BYTES;
  limits.keep_alive_time = std::chrono::seconds(TAVRIX_HTTP_KEEP_ALIVE_SECONDS);
  limits.stop_grace = std::chrono::seconds(TAVRIX_HTTP_STOP_GRACE_SECONDS);
  limits.max_connections_per_address = TAVRIX_HTTP_MAX_CONNECTIONS_PER_ADDRESS;
  limits.max_connections = TAVRIX_HTTP_MAX_CONNECTIONS;
  limits.max_bodies_per_address = TAVRIX_HTTP_MAX_BODIES_PER_ADDRESS;
  limits.max_bodies_bytes = static_cast<std::int64_t>(TAVRIX_HTTP_MAX_BODIES_MIB) * 1024 * 1024;
  limits.max_body_bytes = static_cast<std::int64_t>(TAVRIX_HTTP_MAX_BODY_MIB) * 1024 * 1024;
  limits.max_requests = TAVRIX_HTTP_MAX_REQUESTS;
  return limits;
}

class THTTPServerBridgeImpl {
 public:
  explicit THTTPServerBridgeImpl(THTTPService service) : service_(std::move(service)) {}
  ~THTTPServerBridgeImpl() { Stop(); }

  void SetLimits(const THTTPLimits& limits) { limits_ = limits; }

  bool Start(std::uint16_t port) {
    Stop();
    auto front = std::make_unique<THTTPFront>(limits_, service_.dispatch);
    auto acceptor = std::make_unique<tcp::acceptor>(asio::make_strand(front->Context()));
    if (!BindListeningSocket(*acceptor, port)) return false;
    front_ = std::move(front);
    acceptor_ = std::move(acceptor);
    accept_pause_ = std::make_unique<asio::steady_timer>(acceptor_->get_executor());
    work_.emplace(front_->Context().get_executor());
    service_.allow_waits();
    Accept();
    front_->Threads().Start(front_->Limits().max_requests + kIOThreads, kIOThreads);
    listening_ = true;
    return true;
  }

  void Stop() {
    if (!front_) return;
    listening_ = false;
    const auto grace_end = std::chrono::steady_clock::now() + front_->Limits().stop_grace;
    front_->SetStopping();
    // The listener and every connection that is not being answered close now.
    RunOnAcceptor([this] {
      error_code ignored;
      accept_pause_->cancel();
      acceptor_->close(ignored);
    });
    CloseConnections(false);
    // Running handlers may still answer within the grace; after it the stop hook ends their
    // waits.
    if (!front_->Threads().WaitForHandlers(grace_end)) {
      service_.abort_waits();
      front_->Threads().WaitForHandlers(std::chrono::steady_clock::now() + kAbortWait);
    }
    WaitForConnections(std::chrono::steady_clock::now() + kFlushTime);
    CloseConnections(true);
    work_.reset();
    WaitForConnections(std::chrono::steady_clock::now() + kFlushTime);
    front_->Threads().Join();
    accept_pause_.reset();
    acceptor_.reset();
    front_.reset();
    service_.allow_waits();
  }

  bool Listening() const { return listening_; }

 private:
  void Accept() {
    acceptor_->async_accept(asio::make_strand(front_->Context()), [this](error_code error,
                                                                         tcp::socket socket) {
      if (front_->Stopping()) return;
      if (!error) {
        const std::string address = AddressOf(socket);
        ServeConnection(*front_, std::move(socket), address);
      } else if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space) {
        accept_pause_->expires_after(kAcceptPause);
        accept_pause_->async_wait([this](error_code wait_error) {
          if (!wait_error && !front_->Stopping()) Accept();
        });
        return;
      }
      if (error == asio::error::operation_aborted) return;
      Accept();
    });
  }

  template <typename TAction>
  void RunOnAcceptor(TAction action) {
    std::promise<void> done;
    asio::post(acceptor_->get_executor(), [&] {
      action();
      done.set_value();
    });
    done.get_future().wait();
  }

  void CloseConnections(bool force) {
    for (const auto& [id, connection] : front_->OpenConnections()) {
      StopConnection(connection, force);
    }
  }

  void WaitForConnections(std::chrono::steady_clock::time_point deadline) {
    while (front_->ConnectionCount() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
  }

  const THTTPService service_;
  THTTPLimits limits_ = THTTPLimits::Defaults();
  std::unique_ptr<THTTPFront> front_;
  std::unique_ptr<tcp::acceptor> acceptor_;
  std::unique_ptr<asio::steady_timer> accept_pause_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::atomic<bool> listening_{false};
};

THTTPServerBridge::THTTPServerBridge(THTTPService service)
    : impl_(std::make_unique<THTTPServerBridgeImpl>(std::move(service))) {}

THTTPServerBridge::~THTTPServerBridge() = default;

bool THTTPServerBridge::Start(std::uint16_t port) { return impl_->Start(port); }

void THTTPServerBridge::Stop() { impl_->Stop(); }

bool THTTPServerBridge::Listening() const { return impl_->Listening(); }

void THTTPServerBridge::SetLimits(const THTTPLimits& limits) { impl_->SetLimits(limits); }
