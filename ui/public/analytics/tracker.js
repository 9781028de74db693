// Pelio's embedded web-analytics tracker, compatible with the Umami tracker:
// it defines window.umami with track() and identify(), posts to
// "<data-host-url>/api/send", sends nothing while local storage holds
// "umami.disabled" or (with data-do-not-track) the browser asks not to be
// tracked, and never throws to its callers.
(function () {
  "use strict";
  var script = document.currentScript;
  if (!script || window.umami) return;
  var attr = function (name) { return script.getAttribute(name); };
  var website = attr("data-website-id");
  var host = (attr("data-host-url") || "").replace(/\/+$/, "");
  var tag = attr("data-tag") || undefined;
  var honourDnt = attr("data-do-not-track") === "true";
  var autoTrack = attr("data-auto-track") !== "false";
  if (!website || !host) return;

  var disabled = function () {
    try {
      if (localStorage.getItem("umami.disabled")) return true;
    } catch (e) {
      // no storage: keep going
    }
    if (honourDnt) {
      var dnt = navigator.doNotTrack || window.doNotTrack || navigator.msDoNotTrack;
      if (dnt === "1" || dnt === 1 || dnt === "yes") return true;
    }
    return false;
  };

  var defaults = function () {
    return {
      website: website,
      hostname: location.hostname,
      screen: screen.width + "x" + screen.height,
      language: navigator.language,
      title: document.title,
      url: location.pathname + location.search,
      referrer: document.referrer,
      tag: tag,
    };
  };

  var cache;
  var send = function (type, payload) {
    if (disabled()) return Promise.resolve();
    var headers = { "Content-Type": "application/json" };
    if (cache) headers["x-umami-cache"] = cache;
    return fetch(host + "/api/send", {
      method: "POST",
      headers: headers,
      body: JSON.stringify({ type: type, payload: payload }),
      credentials: "omit",
      keepalive: true,
    })
      .then(function (res) { return res.ok ? res.text() : ""; })
      .then(function (text) { if (text && text.length < 4096 && !/[{}"]/.test(text)) cache = text; })
      .catch(function () { /* an unreachable service loses the event */ });
  };

  window.umami = {
    track: function (name, data) {
      var base = defaults();
      if (typeof name === "function") return send("event", name(base));
      if (name && typeof name === "object") return send("event", Object.assign(base, name));
      if (typeof name === "string") return send("event", Object.assign(base, { name: name, data: data }));
      return send("event", base);
    },
    identify: function (id, data) {
      var base = defaults();
      if (typeof id === "string") return send("identify", Object.assign(base, { id: id, data: data }));
      return send("identify", Object.assign(base, { data: id }));
    },
  };

  if (autoTrack) window.umami.track();
})();
