#include <string>

#include "framework/base/json.h"
#include "framework/webview/desktop.h"

namespace pelio {
namespace {

// Runs before any page script, so the fetch it keeps is the real one and
// the key never sits where a page script could read it.
constexpr std::string_view kScript = R"JS((() => {
  if (window.top !== window || window.__PELIO_IPC__) return;
  const KEY = @KEY@;
  const BASE = @BASE@;
  const realFetch = window.fetch.bind(window);
  const listeners = new Map();
  const channels = new Map();
  let nextId = 1;

  async function invoke(command, args = {}, options = {}) {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const headers = Object.assign({}, options.headers || {}, {
      "Content-Type": raw ? "application/octet-stream" : "application/json",
      "Pelio-Invoke-Key": KEY,
    });
    let res;
    try {
      res = await realFetch(BASE + encodeURIComponent(command), {
        method: "POST",
        headers,
        body: raw ? args : JSON.stringify(args ?? {}),
      });
    } catch (error) {
      throw String((error && error.message) || error);
    }
    const type = res.headers.get("Content-Type") || "";
    const side = /^application\/x-pelio-bytes; id=(\d+)$/.exec(type);
    const value = side
      ? await sideReply(Number(side[1]))
      : type.startsWith("application/json")
        ? await res.json()
        : await res.arrayBuffer();
    if (!res.ok) throw value;
    return value;
  }

  // Large byte replies arrive beside their fetch reply, in either order.
  const sideReplies = new Map();

  function decodeBase64(data) {
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(data).buffer;
    const text = atob(data);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes.buffer;
  }

  // Neither side waits for ever: bytes whose call went away (a reload) are
  // dropped, and a call whose bytes never come fails.
  const SIDE_REPLY_WAIT_MS = 60000;

  // How large replies reached the page: an ArrayBuffer from the web
  // extension, or base64 from a script call.
  const sideDeliveries = { shared: 0, base64: 0 };

  function bytes(id, data) {
    const shared = data instanceof ArrayBuffer;
    const buffer = shared ? data : decodeBase64(data);
    sideDeliveries[shared ? "shared" : "base64"]++;
    const waiting = sideReplies.get(id);
    if (typeof waiting === "function") {
      sideReplies.delete(id);
      waiting(buffer);
    } else {
      sideReplies.set(id, buffer);
      setTimeout(() => sideReplies.get(id) === buffer && sideReplies.delete(id), SIDE_REPLY_WAIT_MS);
    }
  }

  function sideReply(id) {
    const ready = sideReplies.get(id);
    if (ready instanceof ArrayBuffer) {
      sideReplies.delete(id);
      return Promise.resolve(ready);
    }
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        sideReplies.delete(id);
        reject("The reply's bytes did not reach the page");
      }, SIDE_REPLY_WAIT_MS);
      sideReplies.set(id, (buffer) => {
        clearTimeout(timer);
        resolve(buffer);
      });
    });
  }

  function listen(event, handler) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return id;
  }

  function unlisten(event, id) {
    listeners.get(event)?.delete(id);
  }

  function dispatch(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const [id, handler] of [...set]) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        console.error("event handler failed:", error);
      }
    }
  }

  function registerChannel(onMessage) {
    const id = nextId++;
    channels.set(id, onMessage);
    return id;
  }

  function channel(id, framed) {
    channels.get(id)?.(framed);
  }

  function closeChannel(id) {
    channels.delete(id);
  }

  Object.defineProperty(window, "__PELIO_IPC__", {
    value: Object.freeze({ invoke, listen, unlisten, dispatch, registerChannel, channel, closeChannel, bytes,
      sideDeliveries: () => ({ ...sideDeliveries }), base: BASE }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();)JS";

void replace(std::string& s, std::string_view token, const std::string& value) {
  auto at = s.find(token);
  if (at != std::string::npos) s.replace(at, token.size(), value);
}

}  // namespace

std::string init_script(std::string_view invoke_key, std::string_view ipc_base) {
  std::string s(kScript);
  replace(s, "@KEY@", json::quote(invoke_key));
  replace(s, "@BASE@", json::quote(ipc_base));
  return s;
}

}  // namespace pelio
