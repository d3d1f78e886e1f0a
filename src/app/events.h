// The one outlet of backend events to the page. `emit` never fails towards its caller.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvanta {

// Letters and digits in the Unicode sense and "-", "/", ":", "_"; the empty name passes.
bool event_name_valid(std::string_view name);

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Addressed to the window labelled "main"; dropped silently when the name is not valid.
  virtual void emit(std::string_view name, Json payload) = 0;
  // The same, for a payload that is already compact JSON text (a hot emitter writes it directly
  // rather than building a value). Sinks that only take values get it parsed; text that isn't
  // JSON is dropped with a line on stderr.
  virtual void emit_text(std::string_view name, std::string payload);
  // The same, for a payload object that carries raw bytes as its member "data": `head` is the
  // object's other members as compact JSON text. Outlets of text get "data" as padded Base64
  // after the other members (`bytes_payload_text`); an outlet that carries bytes, the page's
  // socket, takes them as they are, which spares a terminal's output the encoding and decoding.
  // This default emits the text.
  virtual void emit_bytes(std::string_view name, const std::string& head, std::string_view bytes);
};

// `head` (a JSON object's text) with the member "data": the bytes as padded Base64, added last.
std::string bytes_payload_text(std::string_view head, std::string_view bytes);
// The same, added to the end of `out`.
void bytes_payload_append(std::string& out, std::string_view head, std::string_view bytes);
// At least the length of that text, for reserving room.
std::size_t bytes_payload_size(std::string_view head, std::string_view bytes);

}  // namespace orvanta
