
  // ---- talk ------------------------------------------------------------------------------

  function canTalk() {
    return !!S.session && !!S.stream && !S.joining && S.signallingReady && !document.hidden;
  }

  function setMicrophone(on) {
    S.talking = !!on;
    if (S.stream) S.stream.getAudioTracks().forEach(function (track) { track.enabled = S.talking; });
  }

  function startTalk(viaShortcut) {
    if (!canTalk() || S.held) return;
    if (S.meterContext && S.meterContext.state === 'suspended') S.meterContext.resume().catch(function () {});
    var epoch = S.epoch;
    var session = S.session;
    S.held = true;
    S.shortcutHeld = !!viaShortcut;
    render();
    command({ action: 'talk', sequence: ++S.sequence, down: true }).then(function (reply) {
      if (epoch !== S.epoch || !reply) return;
      updateState(reply.state);
      if (!reply.state || reply.state.speaker !== session.id) {
        S.held = false;
        S.shortcutHeld = false;
        setMicrophone(false);
        setNotice('busy', false);
        render();
      }
    }, function (error) {
      if (epoch !== S.epoch) return;
      endTalk();
      setNotice(errorKey(error), true);
      render();
    });
  }

  // Ends a held talk without telling the server (cleanup, refused press).
  function endTalk() {
    S.held = false;
    S.shortcutHeld = false;
    setMicrophone(false);
  }

  function stopTalk() {
    var wasHeld = S.held;
    endTalk();
    if (wasHeld && S.session) {
      var epoch = S.epoch;
      command({ action: 'talk', sequence: ++S.sequence, down: false }).then(function (reply) {
        if (reply && epoch === S.epoch) updateState(reply.state);
      }, function () {});
    }
    render();
  }

  // ---- audio connections -----------------------------------------------------------------

  function iceConfig() {
    var session = S.session || {};
    return { iceServers: Array.isArray(session.iceServers) ? session.iceServers : [],
      iceTransportPolicy: session.iceTransportPolicy || 'all' };
  }

  function current(peer, epoch) { return epoch === S.epoch && S.peers.get(peer.id) === peer; }

  function syncPeers() {
    if (!S.session) return;
    var listed = {};
    S.members.forEach(function (member) { listed[member.id] = true; });
    S.peers.forEach(function (peer, id) {
      if (listed[id]) return;
      closePeer(peer);
      S.peers.delete(id);
    });
    S.members.forEach(function (member) {
      if (member.id !== S.session.id && !S.peers.has(member.id)) createPeer(member.id);
    });
  }

  function createPeer(id) {
    var epoch = S.epoch;
    var pc = new RTCPeerConnection(iceConfig());
    var audio = document.createElement('audio');
    audio.autoplay = true;
    audio.muted = true;
    audio.playsInline = true;
    audio.setAttribute('playsinline', '');
    view.audioHost().appendChild(audio);
    var peer = { id: id, pc: pc, audio: audio, candidates: [], chain: Promise.resolve(), outputReady: false,
      playPending: false, timer: null, route: 0, routeKind: '', analyser: null, meterSource: null };
    S.peers.set(id, peer);
    if (S.stream) S.stream.getAudioTracks().forEach(function (track) { pc.addTrack(track, S.stream); });
    pc.onicecandidate = function (event) {
      if (!event.candidate || !current(peer, epoch)) return;
      sendSignal(peer, epoch, { type: 'candidate', candidate: event.candidate.toJSON() });
    };
    pc.ontrack = function (event) {
      if (!current(peer, epoch)) return;
      audio.srcObject = event.streams && event.streams[0] ? event.streams[0] : new MediaStream([event.track]);
      // The meter listens beside the element, which keeps playing to its chosen output.
      if (!peer.analyser) {
        var output = tap(S.meterContext, function (context) { return context.createMediaStreamSource(audio.srcObject); });
        if (output) {
          peer.analyser = output.analyser;
          peer.meterSource = output.source;
        }
      }
      routeAudio(peer);
    };
    pc.onconnectionstatechange = function () { if (current(peer, epoch)) connectionChanged(peer); };
    audio.onpause = function () {
      if (current(peer, epoch) && !audio.muted && !peer.playPending && S.listen) pauseListening('');
    };
    // Ids are sixteen lowercase hex digits, so text order is numeric order.
    if (S.session.id < id) peer.chain = peer.chain.then(function () { return makeOffer(peer, epoch); });
    return peer;
  }

  function closePeer(peer) {
    var pc = peer.pc;
    pc.onicecandidate = pc.ontrack = pc.onconnectionstatechange = null;
    peer.audio.onpause = null;
    clearTimeout(peer.timer);
    peer.timer = null;
    if (peer.meterSource) {
      try { peer.meterSource.disconnect(); } catch (error) { /* already gone */ }
    }
    peer.analyser = peer.meterSource = null;
    pc.close();
    peer.audio.pause();
    peer.audio.srcObject = null;
    peer.audio.remove();
  }

  function connectionChanged(peer) {
    var state = peer.pc.connectionState;
    if (state !== 'connected') peer.routeKind = '';
    if (state === 'connected') {
      clearTimeout(peer.timer);
      peer.timer = null;
      setNotice('connected', false);
      applyPlayback();
    } else if (state === 'connecting' || state === 'disconnected') {
      if (!peer.timer) {
        var relay = state === 'connecting' && iceConfig().iceServers.length > 0;
        peer.timer = setTimeout(function () {
          peer.timer = null;
          var now = peer.pc.connectionState;
          if (S.peers.get(peer.id) === peer && (now === 'connecting' || now === 'disconnected')) reconnect();
        }, relay ? 30000 : 15000);
      }
    } else if (state === 'failed') {
      reconnect();
      return;
    }
    render();
  }

  function sendSignal(peer, epoch, signal) {
    return command({ action: 'signal', to: peer.id, signal: signal }).catch(function (error) {
      if (current(peer, epoch) && errorKey(error) !== 'peer') reconnect();
    });
  }

  function makeOffer(peer, epoch) {
    return peer.pc.createOffer().then(function (offer) {
      if (!current(peer, epoch)) return undefined;
      return peer.pc.setLocalDescription(offer).then(function () {
        if (current(peer, epoch)) return sendSignal(peer, epoch, { type: offer.type, sdp: offer.sdp });
        return undefined;
      });
    }).catch(function () {
      if (current(peer, epoch)) reconnect();
    });
  }

  // Negotiation steps of one peer never overlap: each waits for the one before.
  function receiveSignal(message) {
    var peer = S.peers.get(message.from);
    var signal = message.signal;
    if (!peer || !signal) return;
    var epoch = S.epoch;
    peer.chain = peer.chain.then(function () {
      if (!current(peer, epoch)) return undefined;
      var pc = peer.pc;
      if (signal.type === 'candidate') {
        if (pc.remoteDescription) return pc.addIceCandidate(signal.candidate);
        peer.candidates.push(signal.candidate);
        return undefined;
      }
      if (signal.type !== 'offer' && signal.type !== 'answer') return undefined;
      return pc.setRemoteDescription({ type: signal.type, sdp: signal.sdp }).then(function () {
        var held = peer.candidates;
        peer.candidates = [];
        return held.reduce(function (done, candidate) {
          return done.then(function () { return pc.addIceCandidate(candidate); });
        }, Promise.resolve());
      }).then(function () {
        if (!current(peer, epoch)) return undefined;
        if (signal.type === 'answer') return limitAudioBitrate(pc);
        return pc.createAnswer().then(function (answer) {
          return pc.setLocalDescription(answer).then(function () { return limitAudioBitrate(pc); }).then(function () {
            if (current(peer, epoch)) return sendSignal(peer, epoch, { type: answer.type, sdp: answer.sdp });
            return undefined;
          });
        });
      });
    }).catch(function (error) {
      if (current(peer, epoch) && errorKey(error) !== 'peer') reconnect();
    });
  }

  function limitAudioBitrate(pc) {
    return Promise.all(pc.getSenders().filter(function (sender) {
      return sender.track && sender.track.kind === 'audio';
    }).map(function (sender) {
      return Promise.resolve().then(function () {
        var parameters = sender.getParameters();
        if (!parameters.encodings || !parameters.encodings.length) parameters.encodings = [{}];
        parameters.encodings.forEach(function (encoding) { encoding.maxBitrate = BITRATE; });
        return sender.setParameters(parameters);
      }).catch(function () {
        if (pc.connectionState !== 'closed') console.warn('Intercom audio bitrate limit unavailable');
      });
    }));
  }

  // ---- who is heard ----------------------------------------------------------------------

  function mutePeers() { S.peers.forEach(function (peer) { peer.audio.muted = true; }); }

  function applyPlayback() {
    S.peers.forEach(function (peer) {
      var audible = S.listen && S.signallingReady && !S.outputBusy && peer.outputReady && peer.id === S.floor;
      peer.audio.muted = !audible;
      if (audible && peer.audio.paused) play(peer, true);
    });
  }

  function play(peer, audible) {
    peer.playPending = true;
    var started = peer.audio.play();
    if (!started || typeof started.then !== 'function') {
      peer.playPending = false;
      return;
    }
    started.then(function () { peer.playPending = false; }, function () {
      peer.playPending = false;
      if (audible && S.peers.get(peer.id) === peer) pauseListening('');
    });
  }

  function pauseListening(notice) {
    S.listen = false;
    mutePeers();
    if (S.releaseAutoJoin) view.setOpen(true);
    if (notice) setNotice(notice, true);
    render();
  }

  function routeAudio(peer) {
    var attempt = ++peer.route;
    var epoch = S.epoch;
    peer.outputReady = false;
    peer.audio.muted = true;
    var audio = peer.audio;
    var routed = typeof audio.setSinkId === 'function' ? audio.setSinkId(S.output || '')
      : S.output ? Promise.reject(new Error('sink')) : Promise.resolve();
    return routed.then(function () {
      if (attempt !== peer.route || !current(peer, epoch)) return;
      peer.outputReady = true;
      applyPlayback();
      if (audio.paused) play(peer, !audio.muted);
    }, function () {
      if (attempt === peer.route && current(peer, epoch)) pauseListening('');
    });
  }

  function setListen(on) {
    S.listen = !!on;
    if (S.listen) {
      if (S.meterContext && S.meterContext.state === 'suspended') S.meterContext.resume().catch(function () {});
      S.peers.forEach(routeAudio);
      if (S.notice === 'outputLost') setNotice('connected', false);
    }
    applyPlayback();
    render();
  }

  function changeOutput(id) {
    if (S.outputBusy) return Promise.resolve();
    S.outputBusy = true;
    mutePeers();
    S.output = id || '';
    store('output', S.output);
    render();
    var epoch = S.epoch;
    var routes = [];
    S.peers.forEach(function (peer) { routes.push(routeAudio(peer)); });
    return Promise.all(routes).then(function () {
      if (epoch !== S.epoch) return;
      S.outputBusy = false;
      applyPlayback();
      render();
    });
  }

  // ---- diagnostics -----------------------------------------------------------------------

  function collectDiagnostics() {
    if (S.statsEpoch === S.epoch) return;
    var epoch = S.epoch;
    S.statsEpoch = epoch;
    var peers = Array.from(S.peers.values());
    Promise.all(peers.map(peerLink)).then(function (links) {
      if (epoch !== S.epoch) return;
      var track = S.stream ? S.stream.getAudioTracks()[0] : null;
      S.diagnostics = { listen: S.listen, held: S.held, talking: S.talking, signallingReady: S.signallingReady,
        micEnabled: !!track && track.enabled === true, micMuted: !!track && track.muted === true, links: links };
    }).catch(function () {}).then(function () {
      if (S.statsEpoch === epoch) S.statsEpoch = -1;
    });
  }

  function peerLink(peer) {
    return window.readCorvaleIntercomLink(peer).then(function (read) {
      if (read.route !== peer.routeKind) {
        peer.routeKind = read.route;
        render();
      }
      return read.link;
    });
  }

  // ---- automatic join of desktop consoles ------------------------------------------------

  function autoJoin() {
    if (standalone || mobile || S.autoJoinAttempted || document.hidden || S.session || S.joining || S.intent) return;
    if (supportError() || !S.config || !S.config.enabled || !S.config.authorized) return;
    S.autoJoinAttempted = true;
    if (!navigator.locks || typeof navigator.locks.request !== 'function') {
      setNotice('autoJoinManual', false);
      render();
      return;
    }
    var abort = new AbortController();
    var epoch = S.epoch;
    S.autoJoinAbort = abort;
    navigator.locks.request('corvale-intercom-auto:' + path('/intercom'), { mode: 'exclusive', signal: abort.signal }, function () {
      S.autoJoinAbort = null;
      if (epoch !== S.epoch || S.session || S.joining || S.intent) return undefined;
      if (document.hidden || !S.config || !S.config.enabled || !S.config.authorized) {
        S.autoJoinAttempted = false;
        return undefined;
      }
      return new Promise(function (release) {
        S.releaseAutoJoin = function () {
          S.releaseAutoJoin = null;
          release();
        };
        join(false).then(function () {
          if (S.intent) return;
          releaseAutoJoinLock();
          if (!S.session && S.noticeError && !document.hidden) view.setOpen(true);
        });
      });
    }).catch(function (error) {
      if (error && error.name === 'AbortError') return;
      setNotice('autoJoinManual', false);
      render();
    });
  }

  function releaseAutoJoinLock() {
    if (S.autoJoinAbort) {
      S.autoJoinAbort.abort();
      S.autoJoinAbort = null;
    }
    if (S.releaseAutoJoin) S.releaseAutoJoin();
  }

  // ---- page life -------------------------------------------------------------------------

  document.addEventListener('visibilitychange', function () {
    if (document.hidden) stopTalk();
    else if (S.session) refreshStatus();
    else autoJoin();
    render();
  });
  window.addEventListener('blur', function () { stopTalk(); });
  window.addEventListener('pagehide', function () {
    if (S.session) {
      var body = JSON.stringify({ id: S.session.id, token: S.session.token, action: 'leave' });
      try {
        fetch(path('/intercom/api/command'), { method: 'POST', keepalive: true, credentials: 'same-origin',
          headers: { 'Content-Type': 'application/json' }, body: body }).catch(function () {});
      } catch (error) { /* the member expires on its own */ }
    }
    stopWanting();
    cleanup(false);
  });
  window.addEventListener('pageshow', function (event) {
    if (!event.persisted) return;
    render();
    if (!(mobile && !standalone)) refreshStatus();
  });

  // ---- the panel -------------------------------------------------------------------------

  var core = {
    state: S, standalone: standalone, mobile: mobile, header: header, host: host, cooldown: cooldown,
    t: t, has: function (key) { return has(I18N.en, key); }, texts: I18N, language: language,
    stored: stored, store: store, path: path, api: api, supportError: supportError, setNotice: setNotice,
    showFailure: showFailure, errorKey: errorKey,
    refreshStatus: refreshStatus, join: join, leave: leave, startTalk: startTalk, stopTalk: stopTalk,
    setListen: setListen, changeOutput: changeOutput, pauseListening: pauseListening, canTalk: canTalk,
    setInput: function (id) { S.input = id || ''; store('input', S.input); },
    allowAutoJoin: function () { S.autoJoinAttempted = false; },
    joined: function () { return !!S.session; },
    wanting: function () { return !!S.session || S.joining || S.intent; },
  };
  var view = null;
  view = window.createCorvaleIntercomPanel(core);
  if (standalone) {
    S.language = typeof window.resolveCorvaleUiLanguage === 'function' ? window.resolveCorvaleUiLanguage('auto') : 'zh-Hans';
    document.documentElement.lang = S.language;
  }
  view.start();
  if (!standalone) window.corvaleIntercomEscape = function () { return view.escape(); };
  if (!(mobile && !standalone)) refreshStatus();
})();
