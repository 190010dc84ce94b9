// Keeps a phone's screen on while a console, display or intercom page is in front.
(function () {
  'use strict';
  var GESTURE_INTERVAL_MS = 15000;
  var nav = window.navigator || {};

  // Phones and tablets, also an iPad that reports itself as a Mac; the intercom asks the same.
  window.isCorvaleMobileDevice = function () {
    if (nav.userAgentData && nav.userAgentData.mobile) return true;
    if (/Android|iPhone|iPad|iPod/.test(String(nav.userAgent || ''))) return true;
    return /Mac/.test(String(nav.platform || '')) && Number(nav.maxTouchPoints) > 1;
  };
  if (!window.isCorvaleMobileDevice() || !window.isSecureContext || !nav.wakeLock || typeof nav.wakeLock.request !== 'function') return;

  var lock = null;
  var pending = false;
  var again = false;
  var generation = 0;
  var leaving = false;
  var lastGesture = 0;

  function wanted() { return !document.hidden && !leaving; }

  function request() {
    if (!wanted() || lock) return;
    if (pending) {
      again = true;
      return;
    }
    pending = true;
    var asked = generation;
    nav.wakeLock.request('screen').then(function (sentinel) {
      // A lock that arrives after the page was hidden is given back at once.
      if (asked !== generation || !wanted()) {
        sentinel.release().catch(function () {});
        return;
      }
      lock = sentinel;
      sentinel.addEventListener('release', function () { if (lock === sentinel) lock = null; });
    }, function () {}).then(function () {
      pending = false;
      if (again) {
        again = false;
        request();
      }
    });
  }

  function release() {
    generation += 1;
    lastGesture = 0;
    if (pending) again = true;
    var held = lock;
    lock = null;
    if (held) held.release().catch(function () {});
  }

  function gesture() {
    var now = Date.now();
    if (lastGesture && now - lastGesture < GESTURE_INTERVAL_MS) return;
    lastGesture = now;
    request();
  }

  document.addEventListener('visibilitychange', function () {
    if (document.hidden) release();
    else request();
  });
  window.addEventListener('pageshow', function () {
    leaving = false;
    request();
  });
  window.addEventListener('pagehide', function () {
    leaving = true;
    release();
  });
  ['pointerup', 'click'].forEach(function (type) {
    document.addEventListener(type, gesture, { capture: true, passive: true });
  });
  request();
})();
