// A page whose session has ended (a password changed, a logout elsewhere, an expiry) shows its
// login page at once, as the server answers the page's own address then. The page learns it from
// a 401: a request's, or its event stream's, which an EventSource does not show, so a failed
// stream is reopened only after a probe (a small request that needs what the stream needs) has
// been answered with something else. While the network is down the probe takes the place of the
// stream's attempt, so an outage costs few requests. A link can also swallow requests without an
// answer (a half-open connection left by an access point or a middle box): the probe then gives
// up in time, and the stream is tried once the watchdog's silence has passed whatever the probes
// found, so no state of the network leaves a page without a stream or a timer that brings one.
(function () {
  'use strict';
  // Set by the lease widget just before a console tab reloads by itself (from the busy page, into
  // the login page, or when another browser takes the console), and taken by the next page of the
  // tab, so that a console that comes back keeps what is on the screens.
  var RETURN_KEY = 'corvale-console-return';
  var returned = false;
  try {
    returned = window.sessionStorage.getItem(RETURN_KEY) === location.pathname;
    window.sessionStorage.removeItem(RETURN_KEY);
  } catch (error) { /* without storage every opening is the operator's */ }

  // The consoles' streams need what this request needs; the display sets its own.
  var probePath = '/api/versions';
  var probing = null;
  var leaving = false;
  // A small request unanswered for a quarter of the watchdog's silence is taken as lost, so that
  // the next one goes out well before the watchdog would give up on the stream.
  var PROBE_LIMIT_MS = window.watchCorvaleEventStream.silenceMs / 4;
  // When the last stream was opened after a probe: a server that answers the probe but ends
  // every stream at once (a full cap, a lease taken elsewhere) is not asked in a tight loop.
  var reopenedAt = -Infinity;

  function showLogin() {
    if (leaving) return;
    leaving = true;
    if (typeof window.corvaleReturnToConsole === 'function') window.corvaleReturnToConsole();
    else location.reload();
  }

  // Resolves true when the server answered (with anything but 401), false when it could not be
  // reached. The stream's failure and the requests refused with it share one probe in flight.
  function probe() {
    if (!probing) {
      var controller = new AbortController();
      var limit = setTimeout(function () { controller.abort(); }, PROBE_LIMIT_MS);
      probing = fetch(window.corvalePath(probePath), { cache: 'no-store', credentials: 'same-origin', signal: controller.signal }).then(function (response) {
        if (response.status === 401) showLogin();
        return true;
      }, function () { return false; }).then(function (reached) {
        clearTimeout(limit);
        probing = null;
        return reached;
      });
    }
    return probing;
  }

  var session = window.CorvaleSession = {
    // Whether this page is its console coming back by itself.
    returned: returned,
    // The request that needs the same authorisation as the page's stream.
    setProbe: function (path) { probePath = path; },
    // The stream has failed: the probe asks at once, and `open` is called as soon as the server
    // has answered without ending the session (but `delayMs` after the last stream it opened at
    // the earliest); while the server cannot be reached the probe is repeated every `delayMs`.
    // Once the watchdog's silence has passed without an answer, `open` is called all the same.
    reopen: function (open, delayMs) {
      var opened = false;
      var next = null;
      var standIn = setTimeout(openStream, window.watchCorvaleEventStream.silenceMs);
      function openStream() {
        if (opened || leaving) return;
        opened = true;
        clearTimeout(standIn);
        clearTimeout(next);
        reopenedAt = performance.now();
        open();
      }
      (function ask() {
        probe().then(function (reached) {
          if (opened || leaving) return;
          next = reached ? setTimeout(openStream, reopenedAt + delayMs - performance.now()) : setTimeout(ask, delayMs);
        });
      })();
    },
    // A request was answered 401 with `reply`: gives the text the request fails with. Besides an
    // ended session a 401 may refuse a cloud credential or an administrator password, so the
    // probe decides; the server's own refusal is not shown in its English.
    refused: function (reply) {
      if (!leaving) probe();
      var error = reply && typeof reply.error === 'string' ? reply.error : '';
      return error && error !== 'unauthorized' ? error : '口令已失效，请重新输入';
    },
    // The text a request answered `status` with `reply` fails with: a 401's from `refused`, any
    // other the server's own, or `fallback` (else the status) when the reply has none.
    // A fetch reply passed on unread, once a 401 has started the probe.
    check: function (response) {
      if (response.status === 401) session.refused();
      return response;
    },
    failure: function (status, reply, fallback) {
      if (status === 401) return session.refused(reply);
      return (reply && typeof reply.error === 'string' && reply.error) || fallback || 'HTTP ' + status;
    },
    // A fetch reply read as JSON: the reply of a request that succeeded, or a rejection with the
    // text of `failure` (a reply saying `ok: false` has failed too).
    read: function (response, fallback) {
      return response.json().catch(function () { return {}; }).then(function (reply) {
        if (response.ok && reply && reply.ok !== false) return reply;
        var error = new Error(session.failure(response.status, reply, fallback));
        error.status = response.status;
        throw error;
      });
    }
  };
})();
