// Intercom membership and audio: the join, heartbeat, reconnect and leave cycle, push-to-talk on
// the server's floor, one audio connection to every other member, and who is heard. The panel
// that shows all this is built by the panel script (createCorvaleIntercomPanel).
(function () {
  'use strict';
  var I18N = __INTERCOM_I18N__;
  var REQUEST_TIMEOUT_MS = 8000;
  var HEARTBEAT_MS = 2000;
  var STREAM_GRACE_MS = 6000;
  var FLOOR_MS = 6000;
  var STABLE_MS = 30000;
  var BITRATE = 32000;
  var MAX_RETRIES = 3;
  var LOGIN_PATH = '/intercom/api/login';
  var STORAGE = 'corvale-intercom-';
  var NO_REJOIN = ['login', 'disabled', 'passwordInvalid', 'full', 'nameReserved'];
  var ACCESS_FAILURES = ['login', 'disabled', 'settingsLocked'];
  var CAPTURE_REFUSALS = ['NotAllowedError', 'NotFoundError', 'NotReadableError', 'OverconstrainedError'];
  var STALE = { stale: true };
  // The code of a post refused for its origin; its text is the one every login page shows.
  var ORIGIN_REFUSED = 'badOrigin';

  var host = document.getElementById('intercomStandalone');
  var header = host ? null : document.querySelector('.hright, .header-actions');
  if (!host && !header) return;
  if (typeof window.createCorvaleIntercomPanel !== 'function' || typeof window.readCorvaleIntercomLink !== 'function') return;
  var standalone = !!host;
  var mobile = typeof window.isCorvaleMobileDevice === 'function' && window.isCorvaleMobileDevice();

  var S = {
    config: null, session: null, stream: null, events: null, intent: false, joining: false, epoch: 0,
    retry: 0, retryTimer: null, heartbeatTimer: null, stableSince: 0,
    revision: -1, members: [], floor: '', grant: '', leaseTimer: null, talkDeadline: 0, sequence: 0,
    held: false, shortcutHeld: false, talking: false, signallingReady: false, disconnectTimer: null,
    listen: true, output: stored('output'), input: stored('input'), outputBusy: false,
    diagnostics: null, statsEpoch: -1, meterContext: null, analyser: null,
    notice: '', noticeError: false, autoJoinAttempted: false, releaseAutoJoin: null, autoJoinAbort: null,
    statusRequest: 0, peers: new Map(), language: 'zh-Hans', loggingIn: false,
  };

  function has(table, key) { return !!table && Object.prototype.hasOwnProperty.call(table, key); }

  function language() {
    if (standalone) return S.language;
    var lang = String(document.documentElement.getAttribute('lang') || '');
    return lang === 'en' || lang === 'zh-Hant' ? lang : 'zh-Hans';
  }

  // A key without a text, and so any browser error, shows the network text.
  function t(key, values) {
    if (key === ORIGIN_REFUSED) return window.corvaleOriginRefusalText();
    var table = I18N[language()] || {};
    var text = has(table, key) ? table[key] : has(I18N.en, key) ? I18N.en[key] : table.network || I18N.en.network;
    var fill = Object.assign({ limit: S.config && S.config.limit ? S.config.limit : 12 }, values || {});
    return String(text).replace(/\{(\w+)\}/g, function (match, name) { return has(fill, name) ? String(fill[name]) : match; });
  }

  function stored(name) {
    try { return String(window.localStorage.getItem(STORAGE + name) || ''); } catch (error) { return ''; }
  }

  function store(name, value) {
    try { window.localStorage.setItem(STORAGE + name, value); } catch (error) { /* storage is optional */ }
  }

  function path(route) { return typeof window.corvalePath === 'function' ? window.corvalePath(route) : route; }

  function codeError(code) {
    var error = new Error(code);
    error.intercomCode = code;
    return error;
  }

  function errorKey(error) { return error && error.intercomCode ? error.intercomCode : 'network'; }

  var cooldown = typeof window.createCorvaleLoginCooldown === 'function'
    ? window.createCorvaleLoginCooldown(path(LOGIN_PATH), function () { render(); })
    : { blocked: false, message: '', receive: function () {}, render: function () {} };

  function api(route, body) {
    var controller = new AbortController();
    var timer = setTimeout(function () { controller.abort(); }, REQUEST_TIMEOUT_MS);
    var options = { method: body === undefined ? 'GET' : 'POST', credentials: 'same-origin', cache: 'no-store',
      signal: controller.signal, headers: {} };
    if (body !== undefined) {
      options.headers['Content-Type'] = 'application/json';
      options.body = JSON.stringify(body);
    }
    return fetch(path(route), options).then(function (response) {
      return response.json().then(function (data) {
        var ok = response.ok && !!data && data.ok === true;
        if (route === LOGIN_PATH) cooldown.receive(ok ? { retryAfter: 0 } : data);
        if (window.isCorvaleOriginRefusal(response.status, data)) throw codeError(ORIGIN_REFUSED);
        if (!ok) throw codeError(data && typeof data.error === 'string' && data.error ? data.error : 'network');
        return data;
      });
    }).finally(function () { clearTimeout(timer); });
  }

  function command(body, session) {
    var member = session || S.session;
    if (!member) return Promise.resolve(null);
    return api('/intercom/api/command', Object.assign({ id: member.id, token: member.token }, body));
  }

  function sendLeave(session) {
    if (session) command({ action: 'leave' }, session).catch(function () {});
  }

  function supportError() {
    if (!window.isSecureContext) return 'https';
    if (!navigator.mediaDevices || typeof navigator.mediaDevices.getUserMedia !== 'function') return 'captureUnavailable';
    if (typeof window.RTCPeerConnection !== 'function') return 'rtcUnavailable';
    return '';
  }

  function setNotice(key, error) {
    S.notice = key || '';
    S.noticeError = !!error;
  }

  function render() { if (view) view.render(); }

  // ---- status ----------------------------------------------------------------------------

  function refreshStatus() {
    var request = ++S.statusRequest;
    var epoch = S.epoch;
    var unsupported = supportError();
    if (unsupported) {
      setNotice(unsupported, true);
      render();
      return Promise.resolve();
    }
    return api(standalone ? '/intercom/api/status' : '/intercom/api/config').then(function (status) {
      if (request !== S.statusRequest || epoch !== S.epoch) return;
      if (standalone) {
        status.admin = false;
        delete status.password;
      }
      S.config = status;
      if (!S.session && !S.joining) setNotice(status.enabled ? 'idle' : 'disabled', false);
      else if (S.session && S.notice === 'network' && S.noticeError) setNotice('connected', false);
      render();
      autoJoin();
    }, function (error) {
      if (request !== S.statusRequest || epoch !== S.epoch) return;
      setNotice(errorKey(error), true);
      render();
    });
  }

  // The rights may have changed under an access failure: read them before the error shows.
  function showFailure(code) {
    var read = Promise.resolve();
    if (ACCESS_FAILURES.indexOf(code) >= 0) {
      S.config = null;
      read = refreshStatus();
    }
    return read.then(function () {
      setNotice(code, true);
      render();
    });
  }

  // ---- joining and leaving ---------------------------------------------------------------

  function join(recover) {
    var config = S.config;
    var authorized = !!(config && config.authorized);
    if (S.joining || S.session || supportError()) return Promise.resolve();
    if (cooldown.blocked && !authorized) return Promise.resolve();
    if (!recover && !(config && config.enabled)) return Promise.resolve();
    var name = view.nameValue().trim();
    if (!name) {
      setNotice('name', true);
      render();
      view.focusName();
      return Promise.resolve();
    }
    var needLogin = standalone && !recover && !authorized;
    var password = needLogin ? view.passwordValue() : '';
    if (needLogin && !password) {
      setNotice('passwordInvalid', true);
      render();
      view.focusPassword();
      return Promise.resolve();
    }
    S.intent = true;
    S.joining = true;
    var epoch = ++S.epoch;
    if (!recover) S.retry = 0;
    setNotice('connecting', false);
    var step = Promise.resolve();
    if (needLogin) {
      S.loggingIn = true;
      step = api(LOGIN_PATH, { password: password }).then(function () {
        if (epoch !== S.epoch) throw STALE;
        if (S.config) S.config.authorized = true;
        view.clearPassword();
      }).finally(function () { S.loggingIn = false; });
    }
    render();
    return step.then(function () { return capture(epoch); }).then(function () {
      return api('/intercom/api/join', { name: name });
    }).then(function (reply) {
      if (epoch !== S.epoch || !S.intent) {
        sendLeave(reply);
        throw STALE;
      }
      S.session = reply;
      store('name', name);
      view.joined();
      openEvents(reply, epoch);
      S.joining = false;
      updateState(reply.state);
      heartbeat(epoch);
      setNotice('connected', false);
      render();
      view.refreshDevices(false);
    }).catch(function (error) {
      if (error === STALE || epoch !== S.epoch) return undefined;
      S.joining = false;
      var code = errorKey(error);
      if (recover && NO_REJOIN.indexOf(code) < 0) {
        reconnect();
        return undefined;
      }
      leave();
      return showFailure(error && CAPTURE_REFUSALS.indexOf(error.name) >= 0 ? 'inputFailed' : code);
    });
  }

  function capture(epoch) {
    if (S.stream) return Promise.resolve();
    if (!S.meterContext) {
      try { S.meterContext = new (window.AudioContext || window.webkitAudioContext)(); } catch (error) { S.meterContext = null; }
    }
    var audio = { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true };
    if (S.input) audio.deviceId = { exact: S.input };
    return navigator.mediaDevices.getUserMedia({ audio: audio, video: false }).then(function (stream) {
      if (epoch !== S.epoch || !S.intent) {
        stream.getTracks().forEach(function (track) { track.stop(); });
        throw STALE;
      }
      S.stream = stream;
      stream.getAudioTracks().forEach(function (track) {
        track.enabled = false;
        track.addEventListener('ended', function () {
          if (!S.stream || S.stream !== stream) return;
          leave();
          setNotice('microphone', true);
          render();
        });
      });
      S.analyser = tap(S.meterContext, function (context) { return context.createMediaStreamSource(stream); });
    });
  }

  // A level tap on the meters' audio context; null where the browser cannot make one.
  function tap(context, makeSource) {
    if (!context) return null;
    try {
      var analyser = context.createAnalyser();
      analyser.fftSize = 256;
      var source = makeSource(context);
      source.connect(analyser);
      return { analyser: analyser, source: source };
    } catch (error) {
      return null;
    }
  }

  // The page no longer wants to be in the room, and no automatic join may pull it back in.
  function stopWanting() {
    S.autoJoinAttempted = true;
    releaseAutoJoinLock();
    S.intent = false;
    S.joining = false;
    clearTimeout(S.retryTimer);
    S.retryTimer = null;
  }

  function leave() {
    stopWanting();
    sendLeave(cleanup(false));
    setNotice('idle', false);
    render();
  }

  function cleanup(keepMicrophone) {
    S.epoch += 1;
    S.stableSince = 0;
    S.outputBusy = false;
    S.signallingReady = false;
    S.diagnostics = null;
    endTalk();
    mutePeers();
    [S.leaseTimer, S.heartbeatTimer, S.disconnectTimer].forEach(clearTimeout);
    S.leaseTimer = S.heartbeatTimer = S.disconnectTimer = null;
    if (S.events) {
      S.events.onopen = S.events.onmessage = S.events.onerror = null;
      S.events.close();
      S.events = null;
    }
    S.peers.forEach(closePeer);
    S.peers.clear();
    var old = S.session;
    S.session = null;
    S.floor = '';
    S.grant = '';
    S.members = [];
    S.revision = -1;
    S.talkDeadline = 0;
    if (!keepMicrophone) {
      if (S.meterContext) S.meterContext.close().catch(function () {});
      S.meterContext = null;
      S.analyser = null;
      if (S.stream) S.stream.getTracks().forEach(function (track) { track.stop(); });
      S.stream = null;
    }
    return old;
  }

  function reconnect() {
    if (!S.intent || S.joining || S.retryTimer) return;
    sendLeave(cleanup(true));
    S.retry += 1;
    if (S.retry > MAX_RETRIES) {
      leave();
      setNotice('network', true);
      render();
      return;
    }
    setNotice('reconnecting', false);
    render();
    S.retryTimer = setTimeout(function () {
      S.retryTimer = null;
      if (S.intent) join(true);
    }, 1000 * S.retry);
  }

  // ---- event stream, state and heartbeat -------------------------------------------------

  function openEvents(session, epoch) {
    var query = '?id=' + encodeURIComponent(session.id) + '&token=' + encodeURIComponent(session.token);
    var source = new EventSource(path('/intercom/api/events') + query);
    S.events = source;
    window.watchCorvaleEventStream(source, function () {
      if (epoch === S.epoch) reconnect();
    });
    source.onopen = function () {
      if (epoch !== S.epoch) return;
      S.signallingReady = true;
      clearTimeout(S.disconnectTimer);
      S.disconnectTimer = null;
      setNotice('connected', false);
      applyPlayback();
      render();
    };
    source.onmessage = function (event) {
      if (epoch !== S.epoch) return;
      var message;
      try { message = JSON.parse(event.data); } catch (error) { reconnect(); return; }
      if (message && message.type === 'state') updateState(message);
      else if (message && message.type === 'signal') receiveSignal(message);
    };
    source.onerror = function () {
      if (epoch !== S.epoch) return;
      S.signallingReady = false;
      stopTalk();
      mutePeers();
      setNotice('reconnecting', false);
      render();
      if (S.disconnectTimer) return;
      S.disconnectTimer = setTimeout(function () {
        S.disconnectTimer = null;
        if (epoch === S.epoch) reconnect();
      }, STREAM_GRACE_MS);
    };
  }

  function updateState(state) {
    if (!S.session || !state || typeof state.revision !== 'number' || state.revision < S.revision) return;
    S.revision = state.revision;
    S.members = Array.isArray(state.members) ? state.members : [];
    S.floor = state.speaker || '';
    S.grant = state.grant || '';
    var own = S.floor === S.session.id;
    S.talkDeadline = own && state.talkRemaining > 0 ? Date.now() + state.talkRemaining : 0;
    if (S.notice === 'busy' && (!S.floor || own)) setNotice('', false);
    setMicrophone(own && S.held && S.signallingReady && !document.hidden && state.validFor > 0);
    clearTimeout(S.leaseTimer);
    S.leaseTimer = null;
    if (S.floor) {
      var epoch = S.epoch;
      S.leaseTimer = setTimeout(function () {
        S.leaseTimer = null;
        if (epoch !== S.epoch) return;
        S.floor = '';
        S.grant = '';
        setMicrophone(false);
        mutePeers();
        render();
      }, Math.min(Math.max(0, Number(state.validFor) || 0), FLOOR_MS));
    }
    syncPeers();
    applyPlayback();
    render();
  }

  function heartbeat(epoch) {
    clearTimeout(S.heartbeatTimer);
    S.heartbeatTimer = null;
    if (epoch !== S.epoch || !S.session) return;
    var session = S.session;
    collectDiagnostics();
    command({ action: 'heartbeat', grant: S.talking ? S.grant : '', diagnostics: S.diagnostics }).then(function (reply) {
      if (epoch !== S.epoch || !reply) return;
      if (Array.isArray(reply.iceServers)) {
        session.iceServers = reply.iceServers;
        session.iceTransportPolicy = reply.iceTransportPolicy || 'all';
        S.peers.forEach(function (peer) {
          try { peer.pc.setConfiguration(iceConfig()); } catch (error) { /* the old credentials stay */ }
        });
      }
      updateState(reply.state);
      if (S.signallingReady && everyPeerConnected()) {
        if (!S.stableSince) S.stableSince = Date.now();
        else if (Date.now() - S.stableSince >= STABLE_MS) S.retry = 0;
      } else {
        S.stableSince = 0;
      }
      S.heartbeatTimer = setTimeout(function () { heartbeat(epoch); }, HEARTBEAT_MS);
    }, function () {
      if (epoch === S.epoch) reconnect();
    });
  }

  function everyPeerConnected() {
    var all = true;
    S.peers.forEach(function (peer) { if (peer.pc.connectionState !== 'connected') all = false; });
    return all;
  }
