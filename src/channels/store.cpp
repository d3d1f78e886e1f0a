#include "channels/store.h"

namespace orvanta {

namespace {
net::ClientSettings transport_settings() {
  net::ClientSettings s;
  s.connect_timeout = std::chrono::seconds(10);
  s.read_timeout = std::chrono::seconds(120);
  s.write_timeout = std::chrono::seconds(60);
  s.total_timeout = std::chrono::milliseconds(0);
  s.max_redirects = 0;
  return s;
}
}  // namespace

BackendTransport::BackendTransport() : http(transport_settings()) {}

}  // namespace orvanta
