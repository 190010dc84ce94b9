(function () {
  'use strict';
  /* One module for three pages: the sharing computer ("/screen"), the consoles' preview panel and
     the display page's full-window picture. The server relays signalling only; media go peer to peer.
     Its pages and their rendering are composed in below, inside the same closure. */
  var CATALOG = __SCREEN_SHARE_I18N__;
  var REQUEST_LIMIT_MS = 8000;
  var HEARTBEAT_MS = 1000;
  var REJOIN_MS = 3000;
  var STATUS_POLL_MS = 3000;
  var CONNECTION_GRACE_MS = 6000;
  var COMMAND_PATH = '/screen/api/command';
  // The code of a post refused for its origin; its text is the one every login page shows. The
  // display page carries no login, and so not the script that tells such a refusal apart.
  var ORIGIN_REFUSED = 'badOrigin';

  var root = document.documentElement;
  var standalone = document.getElementById('screenStandalone');
  var toolbar = standalone ? null : document.querySelector('.hright, .header-actions');
  var ROLE = standalone ? 'source' : (toolbar ? 'preview' : 'display');
  var language = 'zh-Hans';

  var S = {
    state: { source: '', projecting: false, revision: -1 },
    black: false, member: null, stream: null, generation: 0, joining: false, busy: false,
    pollTimer: null, retryTimer: null, closed: false, message: '', audioBlocked: false, volumeDraft: null,
    authenticated: ROLE !== 'source', access: null, accessRevision: 0, statusRequest: null, peers: {},
    capturing: false, unavailable: '', panelOpen: false, network: null, editing: false, passwordError: '',
    qrAddress: '', loggingIn: false
  };
  var ui = {};
  var cooldown = null;

  function noop() {}
  function path(route) { return typeof window.corvalePath === 'function' ? window.corvalePath(route) : route; }
  function has(map, key) { return !!map && Object.prototype.hasOwnProperty.call(map, key); }

  // ---- texts ------------------------------------------------------------------------------
  function pickLanguage() {
    if (ROLE === 'source') return typeof window.resolveCorvaleUiLanguage === 'function' ? window.resolveCorvaleUiLanguage('auto') : 'zh-Hans';
    var lang = String(root.getAttribute('lang') || '');
    if (lang === 'en' || lang.indexOf('en-') === 0) return 'en';
    return /hant|tw|hk|mo/i.test(lang) ? 'zh-Hant' : 'zh-Hans';
  }
  function text(key) {
    if (key === ORIGIN_REFUSED) return window.corvaleOriginRefusalText();
    var base = CATALOG['zh-Hans'] || {};
    var own = CATALOG[language] || {};
    if (!has(base, key) && !has(own, key)) key = 'network';
    return has(own, key) ? own[key] : base[key];
  }
  function codeOf(error) { return (error && error.code) || 'network'; }

  // ---- requests ---------------------------------------------------------------------------
  function failure(code, status, data) {
    var error = new Error(code);
    error.code = code; error.status = status || 0; error.data = data || null;
    return error;
  }

  // Every request gives up after the same time; a reply that is no JSON counts as a network fault.
  function request(method, route, body) {
    var controller = typeof AbortController === 'function' ? new AbortController() : null;
    var timer = controller ? setTimeout(function () { controller.abort(); }, REQUEST_LIMIT_MS) : null;
    var options = { method: method, cache: 'no-store', credentials: 'same-origin', signal: controller ? controller.signal : undefined };
    if (body !== undefined) {
      if (ROLE === 'source') body.client = 'source';
      options.headers = { 'Content-Type': 'application/json' };
      options.body = JSON.stringify(body);
    }
    return fetch(path(route), options).then(function (response) {
      return response.json().then(function (data) {
        if (typeof window.isCorvaleOriginRefusal === 'function' && window.isCorvaleOriginRefusal(response.status, data))
          throw failure(ORIGIN_REFUSED, response.status, data);
        if (!response.ok) throw failure(data && typeof data.error === 'string' ? data.error : 'network', response.status, data);
        if (!data || typeof data !== 'object') throw failure('network', response.status);
        return data;
      }, function () { throw failure('network', response.status); });
    }, function () { throw failure('network'); }).then(function (data) {
      clearTimeout(timer);
      return data;
    }, function (error) {
      clearTimeout(timer);
      throw error;
    });
  }

  function command(body) { return request('POST', COMMAND_PATH, body); }
  function memberBody(member, action) { return { action: action, id: member.id, token: member.token }; }

  // ---- state ------------------------------------------------------------------------------
  function shareVisible() { return !!S.state.source && S.state.projecting === true && !S.black; }
  function hasLiveAudio(stream) {
    return !!stream && stream.getAudioTracks().some(function (track) { return track.readyState === 'live'; });
  }
  function stopTracks(stream) { if (stream) stream.getTracks().forEach(function (track) { track.stop(); }); }

  function readStatus() {
    var generation = S.generation;
    if (S.statusRequest && S.statusRequest.generation === generation) return S.statusRequest.promise;
    var entry = { generation: generation };
    entry.promise = request('GET', '/screen/api/status' + (ROLE === 'source' ? '?client=source' : '')).then(function (reply) {
      if (S.closed || generation !== S.generation) return;
      if (ROLE === 'source') {
        S.authenticated = reply.authenticated === true;
        if (!S.authenticated) { stop(false); return; }
      }
      applyState(reply);
    }, function (error) {
      if (S.closed || generation !== S.generation) return;
      S.message = error.status === 401 || error.status === 403 ? 'login' : 'network';
      render();
    }).then(function () {
      if (S.statusRequest === entry) S.statusRequest = null;
      scheduleStatusPoll();
    });
    S.statusRequest = entry;
    return entry.promise;
  }

  // The idle sharing page learns of a free slot by asking; everything else follows the live state.
  function scheduleStatusPoll() {
    if (ROLE !== 'source' || S.closed || !S.authenticated || S.member || S.joining || S.pollTimer) return;
    S.pollTimer = setTimeout(function () { S.pollTimer = null; readStatus(); }, STATUS_POLL_MS);
  }

  function applyState(next, black) {
    if (!next || typeof next !== 'object') return;
    var old = S.state;
    var restarted = !!old.session && !!next.session && old.session !== next.session;
    if (!restarted && Number(next.revision) < Number(old.revision)) return;
    if (restarted) stop(false);
    var sourceBefore = old.source || '';
    S.state = next;
    if (black !== undefined) S.black = !!black;
    var source = next.source || '';
    var member = S.member;
    if (member) {
      var lost = ROLE === 'source' ? source !== member.id
        : source !== member.source || (ROLE === 'display' && next.projecting !== true);
      if (lost) stop(true);
    }
    if (ROLE === 'source' && S.member && Array.isArray(next.members)) offerToMembers(next.members);
    render();
    if (ROLE === 'preview' && S.panelOpen && (source !== sourceBefore || restarted)) loadAccess();
    if (ROLE !== 'source') joinReceiver();
  }

  // ---- membership -------------------------------------------------------------------------
  function joinReceiver() {
    if (S.closed || S.joining || S.member || S.retryTimer || !S.state.source) return;
    if (ROLE === 'display' && S.state.projecting !== true) return;
    if (typeof window.RTCPeerConnection !== 'function') { S.message = 'unsupported'; render(); return; }
    join();
  }

  function join() {
    var generation = S.generation;
    var body = { action: 'join', role: ROLE === 'source' ? 'source' : ROLE };
    if (ROLE === 'source') body.hasAudio = hasLiveAudio(S.stream);
    S.joining = true;
    render();
    command(body).then(function (reply) {
      S.joining = false;
      if (generation !== S.generation || S.closed) {
        sendLeave({ id: reply.id, token: reply.token }, false);
        if (ROLE === 'source' && generation !== S.generation) render();
        return;
      }
      var state = reply.state || {};
      S.member = { id: reply.id, token: reply.token, source: ROLE === 'source' ? reply.id : state.source || '',
        iceServers: Array.isArray(reply.iceServers) ? reply.iceServers : [], iceTransportPolicy: reply.iceTransportPolicy || 'all' };
      if (ROLE === 'source') showOwnCapture();
      applyState(state);
      if (S.member && generation === S.generation) S.pollTimer = setTimeout(heartbeat, HEARTBEAT_MS);
    }, function (error) {
      S.joining = false;
      if (generation !== S.generation || S.closed) return;
      recover(error);
    });
  }

  function heartbeat() {
    S.pollTimer = null;
    var member = S.member;
    var generation = S.generation;
    if (!member) return;
    var body = memberBody(member, 'heartbeat');
    if (ROLE === 'source') body.hasAudio = hasLiveAudio(S.stream);
    command(body).then(function (reply) {
      if (generation !== S.generation) return null;
      if (Array.isArray(reply.iceServers)) {
        member.iceServers = reply.iceServers;
        member.iceTransportPolicy = reply.iceTransportPolicy || 'all';
        Object.keys(S.peers).forEach(function (id) {
          try { S.peers[id].pc.setConfiguration(iceConfiguration(member)); } catch (error) { /* kept as it was */ }
        });
      }
      applyState(reply.state);
      var signals = Array.isArray(reply.signals) ? reply.signals : [];
      return signals.reduce(function (chain, message) {
        return chain.then(function () { if (generation === S.generation) return receiveSignal(message); });
      }, Promise.resolve());
    }).then(function () {
      if (generation === S.generation && S.member === member) S.pollTimer = setTimeout(heartbeat, HEARTBEAT_MS);
    }, function (error) {
      if (generation === S.generation) recover(error);
    });
  }

  function recover(error) {
    var code = codeOf(error);
    if (ROLE === 'source' && code === 'login') S.authenticated = false;
    S.message = ROLE === 'source' ? (code === 'login' ? 'login' : 'ended') : code;
    stop(true);
    if (ROLE !== 'source' && code !== 'login' && !S.closed) {
      S.retryTimer = setTimeout(function () { S.retryTimer = null; joinReceiver(); }, REJOIN_MS);
    }
    render();
  }

  function sendLeave(member, beacon) {
    var body = memberBody(member, 'leave');
    if (!beacon) return command(body).catch(noop);
    if (ROLE === 'source') body.client = 'source';
    var data = JSON.stringify(body);
    var queued = false;
    try {
      queued = typeof navigator.sendBeacon === 'function' &&
        navigator.sendBeacon(path(COMMAND_PATH), new Blob([data], { type: 'application/json' }));
    } catch (error) { queued = false; }
    if (!queued) {
      fetch(path(COMMAND_PATH), { method: 'POST', keepalive: true, credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json' }, body: data }).catch(noop);
    }
    return Promise.resolve();
  }

  function stop(leave) {
    var member = S.member;
    S.member = null;
    S.generation += 1;
    clearTimeout(S.pollTimer); S.pollTimer = null;
    clearTimeout(S.retryTimer); S.retryTimer = null;
    Object.keys(S.peers).forEach(closePeer);
    if (S.stream) { stopTracks(S.stream); S.stream = null; }
    var video = ui.video;
    if (video) {
      if (ROLE !== 'source') stopTracks(video.srcObject);
      video.srcObject = null;
      video.muted = true;
    }
    S.audioBlocked = false;
    render();
    var left = member && leave ? sendLeave(member, false) : Promise.resolve();
    // The sharing page asks again once its leave is through, so it does not see itself as busy.
    if (ROLE === 'source' && !S.closed) {
      if (member) left.then(readStatus); else scheduleStatusPoll();
    }
  }

  // ---- peer connections -------------------------------------------------------------------
  function iceConfiguration(member) {
    return { iceServers: member.iceServers || [], iceTransportPolicy: member.iceTransportPolicy || 'all' };
  }

  function closePeer(id) {
    var entry = S.peers[id];
    if (!entry) return;
    delete S.peers[id];
    clearTimeout(entry.timer);
    stopTracks(entry.media);
    try { entry.pc.close(); } catch (error) { /* already closed */ }
    render();
  }

  function peerLost(id, entry) {
    if (S.peers[id] !== entry) return;
    if (ROLE === 'source') closePeer(id); else recover(failure('network'));
  }

  function createPeer(id) {
    var member = S.member;
    var pc = new RTCPeerConnection(iceConfiguration(member));
    var entry = { pc: pc, media: new MediaStream(), local: [], remote: [], sent: false, chain: Promise.resolve(), timer: null };
    S.peers[id] = entry;
    pc.onicecandidate = function (event) {
      if (S.peers[id] !== entry || !event.candidate || !event.candidate.candidate) return;
      entry.local.push(event.candidate.toJSON());
      sendCandidates(id, entry);
    };
    pc.ontrack = function (event) {
      if (S.peers[id] !== entry) return;
      entry.media.addTrack(event.track);
      event.track.addEventListener('ended', render);
      showReceived(entry.media);
    };
    pc.onconnectionstatechange = function () {
      if (S.peers[id] !== entry) return;
      clearTimeout(entry.timer);
      entry.timer = null;
      var state = pc.connectionState;
      if (state === 'connected') { S.message = ''; render(); }
      else if (state === 'failed') peerLost(id, entry);
      else if (state === 'disconnected') entry.timer = setTimeout(function () { peerLost(id, entry); }, CONNECTION_GRACE_MS);
    };
    return entry;
  }

  // A peer's signals leave one after another, so its description always precedes its candidates.
  function sendSignal(id, entry, signal) {
    var member = S.member;
    var generation = S.generation;
    entry.chain = entry.chain.then(function () {
      if (S.peers[id] !== entry || S.member !== member || generation !== S.generation) return null;
      var body = memberBody(member, 'signal');
      body.to = id;
      body.signal = signal;
      return command(body);
    }).catch(function (error) {
      if (S.peers[id] !== entry || generation !== S.generation) return;
      if (ROLE === 'source') closePeer(id); else recover(error);
    });
  }

  function sendCandidates(id, entry) {
    if (!entry.sent) return;
    while (entry.local.length) sendSignal(id, entry, { type: 'candidate', candidate: entry.local.shift() });
  }

  function sendDescription(id, entry) {
    var description = entry.pc.localDescription;
    sendSignal(id, entry, { type: description.type, sdp: description.sdp });
    entry.sent = true;
    sendCandidates(id, entry);
  }

  function offerToMembers(members) {
    var present = {};
    members.forEach(function (item) { if (item && item.id) present[item.id] = true; });
    Object.keys(S.peers).forEach(function (id) { if (!present[id]) closePeer(id); });
    members.forEach(function (item) {
      if (!item || item.id === S.member.id || S.peers[item.id]) return;
      if (item.role === 'preview' || item.role === 'display') offer(item.id, item.role);
    });
  }

  function offer(id, role) {
    var stream = S.stream;
    if (!stream) return;
    var entry = createPeer(id);
    stream.getTracks().forEach(function (track) {
      if (track.readyState !== 'live' || (track.kind === 'audio' && role !== 'display')) return;
      var encoding = track.kind === 'video' ? { maxBitrate: 1500000, maxFramerate: 15 } : { maxBitrate: 128000 };
      entry.pc.addTransceiver(track, { direction: 'sendonly', streams: [stream], sendEncodings: [encoding] });
    });
    entry.pc.createOffer().then(function (description) {
      return entry.pc.setLocalDescription(description);
    }).then(function () {
      if (S.peers[id] === entry) sendDescription(id, entry);
    }).catch(function () { if (S.peers[id] === entry) closePeer(id); });
  }

  function receiveSignal(message) {
    var from = message && message.from;
    var signal = message && message.signal;
    if (!signal || typeof signal !== 'object' || typeof from !== 'string') return null;
    if (ROLE !== 'source' && from !== S.member.source) return null;
    var entry = S.peers[from];
    if (ROLE === 'source' && !entry) return null;
    var handled;
    try { handled = Promise.resolve(applySignal(from, entry, signal)); } catch (error) { handled = Promise.reject(error); }
    if (ROLE !== 'source') return handled;
    return handled.catch(function () { closePeer(from); });
  }

  function applySignal(from, entry, signal) {
    if (signal.type === 'offer' && entry && entry.pc.remoteDescription) { closePeer(from); entry = null; }
    if (!entry) entry = createPeer(from);
    var pc = entry.pc;
    if (signal.type === 'candidate') {
      if (pc.remoteDescription) return pc.addIceCandidate(signal.candidate);
      entry.remote.push(signal.candidate);
      return null;
    }
    if (signal.type !== 'offer' && signal.type !== 'answer') return null;
    return pc.setRemoteDescription({ type: signal.type, sdp: signal.sdp }).then(function () {
      var queued = entry.remote.splice(0);
      return Promise.all(queued.map(function (candidate) { return pc.addIceCandidate(candidate); }));
    }).then(function () {
      if (signal.type !== 'offer') return null;
      return pc.createAnswer().then(function (answer) { return pc.setLocalDescription(answer); }).then(function () {
        if (S.peers[from] === entry) sendDescription(from, entry);
      });
    });
  }

  // ---- pictures and sound -----------------------------------------------------------------
  function showReceived(media) {
    var video = ui.video;
    if (!video) return;
    if (video.srcObject !== media) {
      if (video.srcObject) stopTracks(video.srcObject);
      video.srcObject = media;
    }
    syncOutput();
    render();
  }

  function showOwnCapture() {
    if (!ui.video) return;
    ui.video.srcObject = S.stream;
    ui.video.muted = true;
    ui.video.play().catch(noop);
  }

  // The display plays sound only when the operator allows it and the browser lets it.
  function syncOutput() {
    var video = ui.video;
    if (!video || ROLE === 'source') return;
    if (ROLE === 'preview') { video.muted = true; if (video.srcObject && video.paused) video.play().catch(noop); return; }
    var state = S.state;
    var visible = shareVisible();
    var volume = Math.max(0, Math.min(100, Number(state.audioVolume) || 0));
    video.volume = volume / 100;
    var sound = visible && state.hasAudio === true && state.audioMuted !== true && volume > 0 && hasLiveAudio(video.srcObject);
    if (!video.srcObject) return;
    if (!sound) S.audioBlocked = false;
    if (!sound || S.audioBlocked) {
      video.muted = true;
      if (video.paused) video.play().catch(noop);
      return;
    }
    if (!video.muted && !video.paused) return;
    playWithSound();
  }

  function playWithSound() {
    var video = ui.video;
    var generation = S.generation;
    video.muted = false;
    video.play().then(function () {
      if (S.audioBlocked) { S.audioBlocked = false; render(); }
    }, function () {
      if (generation !== S.generation || video.muted) return;
      S.audioBlocked = true;
      video.muted = true;
      video.play().catch(noop);
      render();
    });
  }

  // ---- sharing (source page) --------------------------------------------------------------
  function captureSupported() {
    if (!window.isSecureContext) return 'https';
    var devices = navigator.mediaDevices;
    if (!devices || typeof devices.getDisplayMedia !== 'function' || typeof window.RTCPeerConnection !== 'function') return 'unsupported';
    return '';
  }

  function startSharing() {
    if (!S.authenticated || S.busy || S.joining || S.capturing || S.stream || S.member) return;
    var problem = captureSupported();
    if (problem) { S.message = problem; render(); return; }
    var generation = S.generation;
    S.capturing = true;
    S.message = '';
    render();
    navigator.mediaDevices.getDisplayMedia({
      video: { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 15, max: 15 } },
      audio: true, systemAudio: 'include'
    }).then(function (stream) {
      S.capturing = false;
      if (generation !== S.generation || S.closed || !S.authenticated) { stopTracks(stream); render(); return; }
      S.stream = stream;
      stream.getVideoTracks().forEach(function (track) {
        try { track.contentHint = 'detail'; } catch (error) { /* hint not supported */ }
        track.addEventListener('ended', function () { if (S.stream === stream) stopSharing(); });
      });
      stream.getAudioTracks().forEach(function (track) { track.addEventListener('ended', render); });
      join();
    }, function (error) {
      S.capturing = false;
      var name = error && error.name;
      S.message = name === 'NotAllowedError' || name === 'AbortError' ? 'cancelled' : 'captureFailed';
      render();
    });
  }

  function stopSharing() {
    S.message = '';
    stop(true);
  }

  function login(event) {
    event.preventDefault();
    if (S.loggingIn || (cooldown && cooldown.blocked)) return;
    S.loggingIn = true;
    S.message = '';
    render();
    request('POST', '/screen/api/login', { password: ui.password.value }).then(function () {
      if (cooldown) cooldown.receive({ retryAfter: 0 });
      ui.password.value = '';
      S.authenticated = true;
      readStatus();
    }, function (error) {
      if (cooldown && error.data) cooldown.receive(error.data);
      S.message = codeOf(error);
    }).then(function () { S.loggingIn = false; render(); });
  }

  // ---- console actions --------------------------------------------------------------------
  function consoleAction(body) {
    if (S.busy || !S.state.source) return;
    S.busy = true;
    body.source = S.state.source;
    var generation = S.generation;
    render();
    command(body).then(function (reply) {
      S.message = '';
      if (generation === S.generation) applyState(reply.state);
    }, function (error) { S.message = codeOf(error); }).then(function () { S.busy = false; render(); });
  }

  function projectWants() { return !(S.state.projecting === true && !S.black); }
  function previewPlaying() { return !!ui.video && !!ui.video.srcObject && ui.video.readyState >= 2; }
  function projectEnabled() { return !S.busy && !!S.state.source && (S.state.projecting === true || previewPlaying()); }
  function project() { if (projectEnabled()) consoleAction({ action: 'project', enabled: projectWants() }); }

  function statusKey() {
    if (ROLE === 'source' && S.state.source && (!S.member || S.state.source !== S.member.id)) return 'busy';
    if (!S.state.source) return 'waiting';
    if (shareVisible()) return 'live';
    return previewPlaying() ? 'ready' : 'connecting';
  }

  __SCREEN_SHARE_VIEW_JS__
})();
