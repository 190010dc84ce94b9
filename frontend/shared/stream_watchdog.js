// Every page that holds an event stream hands it to this watchdog. A stream can go silent without
// the browser ever reporting an error: after an outage the old connection may survive while the
// server's retransmissions back off, or the server's reset may have been lost on the way. The
// server writes a keep-alive event into every idle stream, so a stream that has brought nothing
// for two of its intervals and a margin is taken as dead, closed and opened anew; so it is at once
// when the browser comes back online or the page is shown again after being hidden.
(function () {
  'use strict';
  // Two of the server's keep-alive intervals and a margin for a loaded machine, as the server
  // fills it in from the timings its streams keep.
  var SILENCE_MS = __EVENT_STREAM_SILENCE_MS__;
  var HEARD = ['open', 'message', 'keep-alive', 'console-lock'];

  // Watches `source` until it is replaced: `reopen` is called once, after the watchdog has closed
  // the source, and is expected to open the next stream (and watch it in turn). A source that the
  // page has closed itself (its own error path retries) is left to the page.
  window.watchCorvaleEventStream = function (source, reopen) {
    var timer = null;
    var done = false;
    var wasHidden = document.hidden;

    function stop() {
      if (done) return;
      done = true;
      clearTimeout(timer);
      HEARD.forEach(function (name) { source.removeEventListener(name, heard); });
      window.removeEventListener('online', restart);
      document.removeEventListener('visibilitychange', visibilityChanged);
    }
    function restart() {
      if (done) return;
      var closedByPage = source.readyState === 2;
      stop();
      if (closedByPage) return;
      source.close();
      reopen();
    }
    function heard() {
      if (done) return;
      clearTimeout(timer);
      timer = setTimeout(restart, SILENCE_MS);
    }
    function visibilityChanged() {
      if (document.hidden) { wasHidden = true; return; }
      if (!wasHidden) return;
      wasHidden = false;
      restart();
    }

    HEARD.forEach(function (name) { source.addEventListener(name, heard); });
    window.addEventListener('online', restart);
    document.addEventListener('visibilitychange', visibilityChanged);
    heard();
    return { stop: stop };
  };
  // The pages' session probe keeps to the same silence while it stands in for a stream.
  window.watchCorvaleEventStream.silenceMs = SILENCE_MS;
})();
