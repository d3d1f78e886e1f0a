// The scripts the window puts into its page: the one that runs before the page's own, and the
// one that hands events to the page's listener. Window module only.
#pragma once

#include <string_view>

namespace orvanta::shell {

// Put into the page before its own scripts: alert and confirm become the dialog group's message
// dialog, and a link meant for a new window (or Ctrl/Shift-clicked) opens with the system's
// default program instead of inside the window. Calls go through the bridge like the page's own.
inline constexpr std::string_view kPageScript = R"JS((() => {
  if (location.protocol !== 'orvanta-app:' || location.host !== 'app') return;
  const call = async (cmd, args) => {
    const response = await fetch('orvanta-app://app/ipc', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd, args }),
    });
    const text = await response.text();
    const value = text === '' ? null : JSON.parse(text);
    if (response.status !== 200) throw value;
    return value;
  };
  const asText = (value) => (value === undefined ? '' : String(value));
  window.alert = (message) =>
    call('plugin:dialog|message', { message: asText(message) }).then(() => undefined);
  window.confirm = (message) =>
    call('plugin:dialog|message', { message: asText(message), buttons: 'OkCancel' }).then(
      (answer) => answer === 'Ok',
    );
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest('a[href], area[href]') : null;
    if (link === null) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    event.preventDefault();
    call('plugin:opener|open_url', { url: link.href }).catch((e) => console.error(e));
  });
})();)JS";

// Hands a batch of events to the page's listener; `batch` is a JSON list of [name, payloadJson].
inline constexpr std::string_view kDeliverEvents = R"JS(const deliver = window.__orvantaEvent;
if (typeof deliver !== 'function') return;
for (const [name, payload] of JSON.parse(batch)) {
  try {
    deliver(name, payload);
  } catch (e) {
    console.error(e);
  }
})JS";

}  // namespace orvanta::shell
