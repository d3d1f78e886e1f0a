// A WebSocket client for tests, on Beast over Asio: the handshake with the headers a test
// chooses, frames sent and read one at a time, each read with a deadline.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::testing {

class WsClient {
 public:
  struct Frame {
    std::string data;
    bool binary = false;
  };

  // Connects to 127.0.0.1:port and asks to upgrade `target`. `host` goes out as the Host header
  // (empty: "127.0.0.1:<port>"); `origin`, when set, as Origin. status() is 101 when it was taken.
  WsClient(std::uint16_t port, const std::string& target, std::string host = {},
           std::optional<std::string> origin = std::nullopt)
      : ws(io) {
    namespace http = boost::beast::http;
    namespace websocket = boost::beast::websocket;
    boost::beast::error_code ec;
    ws.next_layer().connect({boost::asio::ip::make_address_v4("127.0.0.1"), port}, ec);
    if (ec) {
      failure = ec.message();
      return;
    }
    ws.next_layer().set_option(boost::asio::ip::tcp::no_delay(true), ec);
    if (origin)
      ws.set_option(websocket::stream_base::decorator(
          [o = *origin](websocket::request_type& req) { req.set(http::field::origin, o); }));
    if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
    ws.read_message_max(256u << 20);
    ws.control_callback([this](websocket::frame_type kind, boost::beast::string_view payload) {
      if (kind == websocket::frame_type::pong) pongs_.emplace_back(payload.data(), payload.size());
    });
    websocket::response_type res;
    ws.handshake(res, host, target, ec);
    answer_status = res.result_int();
    if (ec) failure = ec.message();
  }
  ~WsClient() {
    boost::beast::error_code ec;
    ws.next_layer().close(ec);
  }

  unsigned status() const { return answer_status; }
  bool open() const { return answer_status == 101 && failure.empty(); }

  bool send_text(const std::string& text) { return write(text, false); }
  bool send_binary(const std::string& bytes) { return write(bytes, true); }
  bool ping(const std::string& payload) {
    boost::beast::error_code ec;
    ws.ping(boost::beast::websocket::ping_data(payload.c_str()), ec);
    if (ec) failure = ec.message();
    return !ec;
  }
  // The payloads of the pongs that came while reading, in order.
  const std::vector<std::string>& pongs() const { return pongs_; }

  // The next frame, or none when the socket closed (close_code() then tells how), failed, or
  // nothing came within `wait` (timed_out()).
  std::optional<Frame> read(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    boost::beast::flat_buffer buffer;
    boost::beast::error_code result;
    bool done = false;
    timed_out_ = false;
    ws.async_read(buffer, [&](boost::beast::error_code ec, std::size_t) {
      result = ec;
      done = true;
    });
    io.restart();
    io.run_for(wait);
    if (!done) {
      timed_out_ = true;
      boost::beast::error_code ec;
      ws.next_layer().cancel(ec);
      io.restart();
      io.run();
      return std::nullopt;
    }
    if (result) {
      failure = result.message();
      return std::nullopt;
    }
    return Frame{boost::beast::buffers_to_string(buffer.data()), ws.got_binary()};
  }

  // Closes from this side and waits for the server's answer.
  void close() {
    boost::beast::error_code ec;
    ws.close(boost::beast::websocket::close_code::normal, ec);
  }

  bool timed_out() const { return timed_out_; }
  // The code of the server's close frame; 0 when none came.
  std::uint16_t close_code() const { return static_cast<std::uint16_t>(ws.reason().code); }
  const std::string& error() const { return failure; }

  boost::asio::ip::tcp::socket& socket() { return ws.next_layer(); }

 private:
  bool write(const std::string& data, bool binary) {
    boost::beast::error_code ec;
    ws.binary(binary);
    ws.write(boost::asio::buffer(data), ec);
    if (ec) failure = ec.message();
    return !ec;
  }

  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws;
  unsigned answer_status = 0;
  std::string failure;
  bool timed_out_ = false;
  std::vector<std::string> pongs_;
};

}  // namespace orvanta::testing
