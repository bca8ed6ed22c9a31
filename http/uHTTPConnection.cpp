#include "http/uHTTPConnection.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <sstream>

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

const char kBusyMessage[] =
    "Maximum number of concurrent connections exceeded.  Please try again later";
// A header block beyond these is refused as a bad request.
constexpr std::uint32_t kMaxHeaderBytes = TAVRIX_HTTP_MAX_HEADER_KIB * 1024;
constexpr std::size_t kMaxFields = TAVRIX_HTTP_MAX_FIELDS;
constexpr std::size_t kMaxFieldValueBytes = TAVRIX_HTTP_MAX_FIELD_VALUE_KIB * 1024;
constexpr std::size_t kMaxTargetBytes = TAVRIX_HTTP_MAX_TARGET_KIB * 1024;
// After a refusal with the body unread, unread bytes are drained this long before the close, so
// that the client's unsent rest does not reset the connection before it has read the answer.
constexpr auto kLingerTime = std::chrono::seconds(2);
// What an idle connection reads when its next request begins; the header reader takes the rest.
constexpr std::size_t kFirstReadBytes = 1024;

bool StatusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

using TAnswer = http::response<http::string_body>;

/// An answer as it goes out: its header block and its body.
struct TOutgoing {
  std::string header;
  std::string body;

  std::size_t Size() const { return header.size() + body.size(); }
  /// The bytes from `offset` on.
  std::array<asio::const_buffer, 2> From(std::size_t offset) const {
    const std::size_t in_header = std::min(offset, header.size());
    return {asio::buffer(header) + in_header, asio::buffer(body) + (offset - in_header)};
  }
};

TAnswer PlainAnswer(http::status status, const std::string& text, bool keep_alive) {
  TAnswer answer(status, 11);
  answer.set(http::field::content_type, "text/html");
  answer.keep_alive(keep_alive);
  answer.body() = text;
  answer.prepare_payload();
  return answer;
}

/// The handler's answer as it goes out. A content stream (a photo file) is read here, while the
/// thread still counts as busy in a handler, so a slow disk never holds up the other connections.
TAnswer WebAnswer(TWebResponse& response, unsigned version, bool keep_alive) {
  TAnswer answer(static_cast<http::status>(response.StatusCode()), version);
  answer.set(http::field::content_type, response.ContentType());
  answer.keep_alive(keep_alive);
  if (!StatusHasBody(response.StatusCode())) return answer;
  if (std::istream* stream = response.ContentStream()) {
    std::string& body = answer.body();
    body.resize(static_cast<std::size_t>(response.ContentStreamLength()));
    stream->read(body.data(), static_cast<std::streamsize>(body.size()));
    body.resize(static_cast<std::size_t>(stream->gcount()));
  } else {
    answer.body() = response.TakeContent();
  }
  answer.prepare_payload();
  return answer;
}

}  // namespace

/// One connection. Every member is used on the connection's strand only.
class THTTPConnection : public std::enable_shared_from_this<THTTPConnection> {
 public:
  THTTPConnection(THTTPFront& front, tcp::socket socket, std::string address)
      : front_(front),
        socket_(std::move(socket)),
        strand_(socket_.get_executor()),
        timer_(strand_),
        address_(std::move(address)),
        id_(front.NextConnectionId()) {}

  ~THTTPConnection() {
    ReleaseBody();
    front_.RemoveConnection(id_, address_);
  }

  THTTPConnection(const THTTPConnection&) = delete;
  THTTPConnection& operator=(const THTTPConnection&) = delete;

  void Start() {
    front_.Register(id_, weak_from_this());
    asio::post(strand_, [self = shared_from_this()] { self->WaitForRequest(); });
  }

  void Stop(bool force) {
    asio::post(strand_, [self = shared_from_this(), force] {
      if (force || self->phase_ < TPhase::kHandling || self->phase_ == TPhase::kLinger) {
        return self->Close();
      }
      self->keep_alive_ = false;
    });
  }

 private:
  // Ordered: the phases before kHandling read the request.
  enum class TPhase { kIdle, kHeader, kBody, kHandling, kWriting, kLinger, kClosed };

  // ---- Deadlines ----------------------------------------------------------------------------

  /// When the current phase runs out; max() for none.
  Clock::time_point Due() const {
    const THTTPLimits& limits = front_.Limits();
    switch (phase_) {
      case TPhase::kIdle:
        return phase_start_ + limits.keep_alive_time;
      case TPhase::kHeader:
        return phase_start_ + limits.header_time;
      case TPhase::kBody:
      case TPhase::kWriting: {
        // Cut off when stalled, or when too slow on average once the window has passed.
        const auto rate_due = std::max(
            phase_start_ + limits.rate_window,
            phase_start_ + std::chrono::milliseconds(moved_bytes_ * 1000 /
                                                     std::max<std::int64_t>(limits.min_rate, 1)));
        return std::min(last_progress_ + limits.stall_time, rate_due);
      }
      case TPhase::kLinger:
        return phase_start_ + kLingerTime;
      default:
        return Clock::time_point::max();
    }
  }

  void EnterPhase(TPhase phase) {
    phase_ = phase;
    phase_start_ = last_progress_ = Clock::now();
    moved_bytes_ = 0;
    KickTimer();
  }

  void Progress(std::size_t bytes) {
    moved_bytes_ += static_cast<std::int64_t>(bytes);
    last_progress_ = Clock::now();
  }

  void KickTimer() {
    const Clock::time_point due = Due();
    if (due == Clock::time_point::max()) return;
    // A pending wait that ends later is cut short; its handler waits again for the new due.
    if (timer_waiting_) {
      if (due < timer_.expiry()) timer_.expires_at(due);
      return;
    }
    timer_waiting_ = true;
    timer_.expires_at(due);
    timer_.async_wait([self = shared_from_this()](error_code) { self->OnTimer(); });
  }

  void OnTimer() {
    timer_waiting_ = false;
    if (phase_ == TPhase::kClosed) return;
    if (Clock::now() < Due()) return KickTimer();
    timed_out_ = true;
    // A body cut off is answered; everything else simply closes.
    if (phase_ == TPhase::kBody) {
      socket_.cancel();
    } else {
      Close();
    }
  }

  // ---- Reading ------------------------------------------------------------------------------

  void WaitForRequest() {
    if (phase_ == TPhase::kClosed) return;
    if (front_.Stopping()) return Close();
    parser_.reset();
    keep_alive_ = false;
    if (buffer_.size() > 0) return ReadHeader();
    // Idle: no parser, and a small buffer for the first bytes of the next request.
    buffer_.shrink_to_fit();
    EnterPhase(TPhase::kIdle);
    socket_.async_read_some(buffer_.prepare(kFirstReadBytes),
                            [self = shared_from_this()](error_code error, std::size_t bytes) {
                              if (error || self->phase_ != TPhase::kIdle) return self->Close();
                              self->buffer_.commit(bytes);
                              self->ReadHeader();
                            });
  }

  void ReadHeader() {
    const THTTPLimits& limits = front_.Limits();
    parser_.emplace();
    unread_body_ = false;
    head_request_ = false;
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(static_cast<std::uint64_t>(limits.max_body_bytes));
    EnterPhase(TPhase::kHeader);
    http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](error_code error, std::size_t) { self->OnHeader(error); });
  }

  void OnHeader(error_code error) {
    if (phase_ != TPhase::kHeader) return;
    if (error) return RefuseUnreadable(error);
    const auto& request = parser_->get();
    keep_alive_ = request.keep_alive();
    head_request_ = request.method() == http::verb::head;
    std::size_t fields = 0;
    bool field_too_long = false;
    for (const auto& field : request) {
      ++fields;
      field_too_long = field_too_long || field.value().size() > kMaxFieldValueBytes;
    }
    if (fields > kMaxFields || field_too_long || request.target().size() > kMaxTargetBytes) {
      return Refuse(http::status::bad_request, "Bad request", false);
    }
    if (parser_->is_done()) return Admit();
    // A body: reserve its budget before a byte of it is read.
    chunked_ = parser_->chunked();
    const std::int64_t announced =
        chunked_ ? 0 : static_cast<std::int64_t>(parser_->content_length().value_or(0));
    if (!front_.ReserveBody(address_, announced, true)) {
      return Refuse(http::status::internal_server_error, kBusyMessage, false);
    }
    body_reserved_ = true;
    reserved_bytes_ = announced;
    if (boost::beast::iequals(request[http::field::expect], "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      EnterPhase(TPhase::kBody);
      return asio::async_write(socket_, asio::buffer(kContinue),
                               [self = shared_from_this()](error_code error, std::size_t) {
                                 if (error) return self->Close();
                                 self->ReadBody();
                               });
    }
    EnterPhase(TPhase::kBody);
    ReadBody();
  }

  void ReadBody() {
    if (phase_ != TPhase::kBody) return;
    http::async_read_some(socket_, buffer_, *parser_,
                          [self = shared_from_this()](error_code error, std::size_t bytes) {
                            self->OnBody(error, bytes);
                          });
  }

  void OnBody(error_code error, std::size_t bytes) {
    if (phase_ != TPhase::kBody) return;
    if (timed_out_) {
      return Refuse(http::status::bad_request, "Incomplete or malformed request body", false);
    }
    if (error) return RefuseUnreadable(error);
    Progress(bytes);
    if (chunked_) {
      // A chunked body reserves what has arrived so far.
      const auto received = static_cast<std::int64_t>(parser_->get().body().size());
      if (received > reserved_bytes_) {
        if (!front_.ReserveBody(address_, received - reserved_bytes_, false)) {
          return Refuse(http::status::internal_server_error, kBusyMessage, false);
        }
        reserved_bytes_ = received;
      }
    }
    if (parser_->is_done()) return Admit();
    ReadBody();
  }

  /// A request that could not be read: the peer left, the stop closed it, or it broke a rule.
  void RefuseUnreadable(error_code error) {
    if (timed_out_ || phase_ == TPhase::kClosed || error == asio::error::operation_aborted ||
        error == http::error::end_of_stream || error == http::error::partial_message ||
        error == asio::error::eof || error == asio::error::connection_reset) {
      return Close();
    }
    if (error == http::error::body_limit) {
      return Refuse(http::status::payload_too_large, "Request body too large", false);
    }
    if (error == http::error::bad_version) {
      return Refuse(http::status::http_version_not_supported, "HTTP version not supported", false);
    }
    if (phase_ == TPhase::kBody) {
      return Refuse(http::status::bad_request, "Incomplete or malformed request body", false);
    }
    Refuse(http::status::bad_request, "Bad request", false);
  }

  // ---- Handling -----------------------------------------------------------------------------

  void Admit() {
    EnterPhase(TPhase::kHandling);
    if (front_.Stopping()) return Close();
    if (!front_.TryAdmit())
      return Refuse(http::status::internal_server_error, kBusyMessage, keep_alive_);
    auto request = parser_->release();
    parser_.reset();
    TWebRequestParts parts;
    parts.method = std::string(request.method_string());
    parts.target = std::string(request.target());
    for (const auto& field : request) {
      parts.fields.add(std::string(field.name_string()), std::string(field.value()));
    }
    parts.remote_addr = address_;
    parts.body = std::move(request.body());
    Handle(std::move(parts), request.version());
  }

  /// Runs the service's dispatch on this thread, which the connection's strand holds meanwhile. The
  /// thread counts as busy in a handler, so a standby thread takes its place in the context if
  /// the handler waits: other connections go on being read and written.
  void Handle(TWebRequestParts parts, unsigned version) {
    const TContextThreads::TBusy busy(front_.Threads());
    bool admitted = true;
    // Free the admission place and the body budget before the answer goes out: a client that
    // sends its next request as soon as it has this answer must find both free.
    const auto deliver = [&](TAnswer answer) {
      admitted = false;
      front_.LeaveAdmission();
      ReleaseBody();
      Write(std::move(answer));
    };
    try {
      TWebRequest request(std::move(parts));
      TWebResponse response([&](TWebResponse& answer) {
        TAnswer out;
        try {
          out = WebAnswer(answer, version, keep_alive_);
        } catch (const std::exception& error) {
          out = PlainAnswer(http::status::internal_server_error, error.what(), false);
        }
        deliver(std::move(out));
      });
      front_.Dispatch(request, response);
    } catch (...) {
      // The dispatch turns handler errors into the error page; this is the transport's own.
      if (admitted) {
        deliver(PlainAnswer(http::status::internal_server_error, "Internal Server Error", false));
      }
    }
  }

  // ---- Writing ------------------------------------------------------------------------------

  /// Answers without the dispatch; `keep_alive` false closes after it (the body may be unread).
  void Refuse(http::status status, const std::string& text, bool keep_alive) {
    ReleaseBody();
    // A body the client may still be sending is drained for a while before the close.
    unread_body_ = !keep_alive && parser_ && !parser_->is_done() &&
                   (parser_->chunked() || parser_->content_length().value_or(0) > 0);
    keep_alive_ = keep_alive;
    Write(PlainAnswer(status, text, keep_alive));
  }

  /// Starts writing the answer; then reads the next request, drains or closes.
  void Write(TAnswer answer) {
    if (phase_ == TPhase::kClosed) return;
    keep_alive_ = Finish(answer);
    // The body is moved, not copied: a log page may be many megabytes.
    std::ostringstream header;
    header << answer.base();
    answer_.header = std::move(header).str();
    answer_.body = std::move(answer.body());
    answer_sent_ = 0;
    EnterPhase(TPhase::kWriting);
    WriteSome();
  }

  /// Whether the connection stays open after the answer, which says so; an answer to HEAD
  /// keeps the length of the body it would have had and sends none.
  bool Finish(TAnswer& answer) const {
    const bool keep = keep_alive_ && answer.keep_alive() && !front_.Stopping();
    if (!keep) answer.keep_alive(false);
    if (head_request_) answer.body().clear();
    return keep;
  }

  void WriteSome() {
    if (answer_sent_ == answer_.Size()) return Written();
    socket_.async_write_some(answer_.From(answer_sent_),
                             [self = shared_from_this()](error_code error, std::size_t bytes) {
                               self->OnWrite(error, bytes);
                             });
  }

  void OnWrite(error_code error, std::size_t bytes) {
    if (phase_ != TPhase::kWriting) return;
    if (error) return Close();
    Progress(bytes);
    answer_sent_ += bytes;
    WriteSome();
  }

  void Written() {
    answer_ = {};
    if (keep_alive_ && !front_.Stopping()) return WaitForRequest();
    if (unread_body_ && !front_.Stopping()) return Linger();
    Close();
  }

  /// Ends sending and drains what the client still sends, for a short while, then closes.
  void Linger() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    EnterPhase(TPhase::kLinger);
    Drain();
  }

  void Drain() {
    buffer_.consume(buffer_.size());
    socket_.async_read_some(buffer_.prepare(16 * 1024),
                            [self = shared_from_this()](error_code error, std::size_t) {
                              if (error || self->phase_ != TPhase::kLinger) return self->Close();
                              self->Drain();
                            });
  }

  void Close() {
    if (phase_ == TPhase::kClosed) return;
    phase_ = TPhase::kClosed;
    ReleaseBody();
    timer_.cancel();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  void ReleaseBody() {
    if (!body_reserved_) return;
    body_reserved_ = false;
    front_.ReleaseBody(address_, reserved_bytes_);
  }

  THTTPFront& front_;
  tcp::socket socket_;
  const tcp::socket::executor_type strand_;  // the socket's
  asio::steady_timer timer_;
  const std::string address_;
  const std::uint64_t id_;
  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // The answer being written and how much of it has gone.
  TOutgoing answer_;
  std::size_t answer_sent_ = 0;
  TPhase phase_ = TPhase::kIdle;
  Clock::time_point phase_start_;
  Clock::time_point last_progress_;
  std::int64_t moved_bytes_ = 0;
  bool timer_waiting_ = false;
  bool timed_out_ = false;
  bool keep_alive_ = false;
  bool chunked_ = false;
  bool unread_body_ = false;
  bool head_request_ = false;
  bool body_reserved_ = false;
  std::int64_t reserved_bytes_ = 0;
};

// ---- THTTPFront --------------------------------------------------------------------------------

THTTPFront::THTTPFront(const THTTPLimits& limits, TDispatch dispatch)
    : limits_(limits), dispatch_(std::move(dispatch)) {}

bool THTTPFront::AddConnection(const std::string& address) {
  std::lock_guard lock(mutex_);
  int& of_address = connections_by_address_[address];
  if (connections_ >= limits_.max_connections ||
      of_address >= limits_.max_connections_per_address) {
    if (of_address == 0) connections_by_address_.erase(address);
    return false;
  }
  ++of_address;
  ++connections_;
  return true;
}

void THTTPFront::Register(std::uint64_t id, const std::weak_ptr<THTTPConnection>& connection) {
  std::lock_guard lock(mutex_);
  open_[id] = connection;
}

void THTTPFront::RemoveConnection(std::uint64_t id, const std::string& address) {
  std::lock_guard lock(mutex_);
  open_.erase(id);
  --connections_;
  if (--connections_by_address_[address] <= 0) connections_by_address_.erase(address);
}

std::map<std::uint64_t, std::weak_ptr<THTTPConnection>> THTTPFront::OpenConnections() {
  std::lock_guard lock(mutex_);
  return open_;
}

int THTTPFront::ConnectionCount() {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool THTTPFront::ReserveBody(const std::string& address, std::int64_t bytes, bool first) {
  std::lock_guard lock(mutex_);
  if (bodies_bytes_ + bytes > limits_.max_bodies_bytes) return false;
  if (first) {
    int& of_address = bodies_by_address_[address];
    if (of_address >= limits_.max_bodies_per_address) {
      if (of_address == 0) bodies_by_address_.erase(address);
      return false;
    }
    ++of_address;
  }
  bodies_bytes_ += bytes;
  return true;
}

void THTTPFront::ReleaseBody(const std::string& address, std::int64_t bytes) {
  std::lock_guard lock(mutex_);
  bodies_bytes_ -= bytes;
  if (--bodies_by_address_[address] <= 0) bodies_by_address_.erase(address);
}

bool THTTPFront::TryAdmit() {
  if (admitted_.fetch_add(1) < limits_.max_requests) return true;
  admitted_.fetch_sub(1);
  return false;
}

void ServeConnection(THTTPFront& front, tcp::socket socket, const std::string& address) {
  if (!front.AddConnection(address)) {
    error_code ignored;
    socket.close(ignored);
    return;
  }
  // Answers go out as soon as they are written, not after the client's delayed ACK.
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::make_shared<THTTPConnection>(front, std::move(socket), address)->Start();
}

void StopConnection(const std::weak_ptr<THTTPConnection>& connection, bool force) {
  if (const auto open = connection.lock()) open->Stop(force);
}
