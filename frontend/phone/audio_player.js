(function () {
  'use strict';
  if (window.CorvaleAudioPlayer) return;

  // With the music remote page around, the module only shows another computer's player and
  // sends it commands; in the lyrics console it also plays local files and may hold the role.
  var REMOTE_ONLY = !!window.CorvaleMusicRemote;
  var MODES = ['sequential', 'stop', 'repeat', 'shuffle'];
  var MAX_LISTS = 12;
  var MAX_TRACKS = 200;
  var NAME_LIMIT = 40;
  // A report stays below the endpoint's body limit of 65536 bytes, with room for the other fields.
  var REPORT_BYTES = 60000;
  var KEEPALIVE_MS = 10000;
  var NO_PLAYER = '没有可用的音乐播放器端';
  var PLAYER_TAKEN = '已有音乐播放器端';

  // ---- names of the host page, reached at call time (the lyrics console may lack some)
  function withPath(path) {
    var join = window.withPath || window.corvalePath;
    return typeof join === 'function' ? join(path) : path;
  }
  function t(text) { return typeof window.translateLyricsString === 'function' ? window.translateLyricsString(text) : text; }
  function toast(message, error) {
    if (typeof window.toast === 'function') return window.toast(message, error);
    var box = document.getElementById('toast');
    if (box && typeof window.showCorvaleToast === 'function') window.showCorvaleToast(box, t(message), !!error);
  }
  function bindRange(input, onStart, onFinish) {
    if (typeof window.bindTouchRange === 'function') window.bindTouchRange(input, onStart, onFinish);
  }

  function randomId(length) {
    var alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
    var bytes = new Uint8Array(length);
    window.crypto.getRandomValues(bytes);
    var out = '';
    for (var i = 0; i < length; i += 1) out += alphabet[bytes[i] % alphabet.length];
    return out;
  }

  // The endpoint id names this tab (kept across reloads); the page id names this load.
  function tabEndpointId() {
    var key = 'corvale-audio-endpoint';
    try {
      var stored = window.sessionStorage.getItem(key);
      if (stored && /^[A-Za-z0-9_-]{12,96}$/.test(stored)) return stored;
      stored = 'player-' + randomId(20);
      window.sessionStorage.setItem(key, stored);
      return stored;
    } catch (error) {
      return 'player-' + randomId(20);
    }
  }

  var endpointId = REMOTE_ONLY ? '' : tabEndpointId();
  var pageId = 'page-' + randomId(20);

  // ---- what the panel shows: another player's state, or this page's own player
  var remoteState = {};
  var local = {
    lists: [],          // {name, trackIndex, tracks: [{name, url, duration, size, lyrics}]}
    playlistIndex: 0,
    mode: 'sequential',
    holding: false,     // this page holds the player role
    claiming: false,
    leaving: false,     // the page is being left: the empty record it then sees must not re-claim
    lastCommandSeq: 0,
    keepalive: null,
    lyricsOn: false,    // the playing track's timed lyrics are followed on the displays
    preview: null,      // {id, key} of the lyrics preview this player started
    reporting: false,
    reportAgain: false
  };
  var audio = null;

  function el(id) { return document.getElementById(id); }
  function panel() { return el('audioPanel'); }
  function overlay() { return el('audioPanelOverlay'); }

  function playableCount() {
    var count = 0;
    local.lists.forEach(function (list) { list.tracks.forEach(function (track) { if (track.url) count += 1; }); });
    return count;
  }

  function currentList() { return local.lists[local.playlistIndex] || null; }
  function currentTrack() {
    var list = currentList();
    return list && list.trackIndex >= 0 ? list.tracks[list.trackIndex] || null : null;
  }

  function finite(value, fallback) { return typeof value === 'number' && isFinite(value) ? value : fallback; }

  function localState() {
    return {
      endpointId: endpointId,
      system: '',
      playlists: local.lists.map(function (list) {
        return {
          name: list.name,
          trackIndex: list.trackIndex,
          tracks: list.tracks.map(function (track) {
            return { name: track.name, duration: track.duration, size: track.size, hasLyrics: !!track.lyrics, available: !!track.url };
          })
        };
      }),
      playlistIndex: local.playlistIndex,
      trackIndex: currentList() ? currentList().trackIndex : -1,
      playing: !!audio && !audio.paused,
      currentTime: audio ? finite(audio.currentTime, 0) : 0,
      duration: audio ? finite(audio.duration, 0) : 0,
      volume: audio ? audio.volume : 1,
      muted: !!audio && audio.muted,
      mode: local.mode,
      lyricsEnabled: local.lyricsOn
    };
  }

  function shown() { return local.holding ? localState() : remoteState; }
  function hasPlayer(state) { return !!(state && state.endpointId); }

  function clock(seconds) {
    seconds = Math.max(0, Math.floor(finite(seconds, 0)));
    var minutes = Math.floor(seconds / 60);
    var rest = seconds % 60;
    return minutes + ':' + (rest < 10 ? '0' : '') + rest;
  }

  // ---- rendering
  function render() {
    var state = shown();
    var live = hasPlayer(state);
    var lists = Array.isArray(state.playlists) ? state.playlists : [];
    var listIndex = finite(state.playlistIndex, 0);
    var list = lists[listIndex] || null;
    var tracks = list && Array.isArray(list.tracks) ? list.tracks : [];
    var trackIndex = finite(state.trackIndex, -1);
    var track = tracks[trackIndex] || null;

    el('audioEmpty').hidden = live;
    el('audioEmpty').textContent = t(local.lists.length && !REMOTE_ONLY ? '尚无可播放的曲目' : NO_PLAYER);
    el('audioNowName').textContent = track ? track.name : '';
    el('audioPanelSystem').textContent = live && state.system ? state.system : '';
    el('audioTime').textContent = clock(state.currentTime);
    el('audioDuration').textContent = clock(state.duration);
    var progress = el('audioProgress');
    if (!progress.dataset.dragging) {
      var duration = finite(state.duration, 0);
      progress.value = duration > 0 ? String(Math.min(1, finite(state.currentTime, 0) / duration)) : '0';
    }
    var volume = el('audioVolume');
    if (!volume.dataset.dragging) volume.value = String(finite(state.volume, 1));
    var toggle = el('audioToggle');
    toggle.textContent = state.playing ? '⏸' : '▶';
    toggle.title = t(state.playing ? '暂停' : '播放');
    toggle.setAttribute('aria-label', toggle.title);
    el('audioMute').textContent = state.muted ? '🔇' : '🔊';
    el('audioMute').classList.toggle('active', !!state.muted);
    el('audioMode').value = MODES.indexOf(state.mode) >= 0 ? state.mode : 'stop';
    el('audioLyrics').classList.toggle('active', !!state.lyricsEnabled);
    panel().querySelectorAll('[data-audio-command], #audioMute, #audioMode, #audioVolume, #audioProgress, #audioLyrics').forEach(function (control) {
      control.disabled = !live;
    });

    var tabs = el('audioPlaylists');
    tabs.textContent = '';
    lists.forEach(function (item, index) {
      var button = document.createElement('button');
      button.type = 'button';
      button.textContent = item.name;
      button.classList.toggle('active', index === listIndex);
      button.addEventListener('click', function () { send('playlist', { playlistIndex: index }); });
      tabs.appendChild(button);
    });
    var rows = el('audioTracks');
    rows.textContent = '';
    tracks.forEach(function (item, index) {
      var row = document.createElement('li');
      row.classList.toggle('current', index === trackIndex);
      row.classList.toggle('unavailable', item.available === false);
      var name = document.createElement('span');
      name.textContent = item.name || '—';
      var time = document.createElement('span');
      time.className = 'audio-time';
      time.textContent = item.duration ? clock(item.duration) : '';
      row.appendChild(name);
      row.appendChild(time);
      row.addEventListener('click', function () { send('select', { playlistIndex: listIndex, trackIndex: index }); });
      rows.appendChild(row);
    });
    if (!REMOTE_ONLY) {
      el('audioRemoveList').disabled = !local.lists.length;
      el('audioLrcEdit').disabled = !local.holding || !currentTrack();
    }
  }

  // ---- commands: to the phone route, to another page's player, or carried out here
  function send(name, extra) {
    var payload = { action: 'command', command: name };
    Object.keys(extra || {}).forEach(function (key) { payload[key] = extra[key]; });
    if (REMOTE_ONLY) {
      window.CorvaleMusicRemote.command(payload).catch(function (error) { toast(error.message, true); });
      return;
    }
    if (local.holding) {
      execute(payload);
      return;
    }
    payload.endpointId = endpointId;
    postEndpoint(payload).then(function (answer) {
      if (answer.audioRemote) syncRemote(answer.audioRemote);
    }).catch(function (error) { toast(error.message, true); });
  }

  function postEndpoint(body, keepalive) {
    return fetch(withPath('/api/audio-remote'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      cache: 'no-store',
      keepalive: !!keepalive
    }).then(function (response) {
      return response.json().catch(function () { return { ok: false, error: 'HTTP ' + response.status }; }).then(function (answer) {
        if (answer && answer.ok === true) return answer;
        var failure = new Error(t((answer && answer.error) || NO_PLAYER));
        failure.status = response.status;
        throw failure;
      });
    });
  }

  // Any track but the current one; with none current, any track at all.
  function randomOther(count, current) {
    if (current < 0 || current >= count) return Math.floor(Math.random() * count);
    var choice = Math.floor(Math.random() * (count - 1));
    return choice >= current ? choice + 1 : choice;
  }

  function neighbour(step) {
    var list = currentList();
    if (!list || !list.tracks.length) return -1;
    var count = list.tracks.length;
    if (local.mode === 'shuffle' && count >= 2) return randomOther(count, list.trackIndex);
    if (list.trackIndex < 0) return step > 0 ? 0 : count - 1;
    var next = list.trackIndex + step;
    return next >= 0 && next < count ? next : -1;
  }

  function load(index, play) {
    var list = currentList();
    if (!list || !list.tracks[index]) return;
    list.trackIndex = index;
    var track = list.tracks[index];
    if (!track.url) { audio.pause(); changed(); return; }
    if (audio.dataset.src !== track.url) {
      audio.src = track.url;
      audio.dataset.src = track.url;
    }
    audio.currentTime = 0;
    if (play) audio.play().catch(function () { changed(); });
    changed();
  }

  function execute(command) {
    var list = currentList();
    var value = command.value;
    switch (command.command || command.name) {
      case 'toggle':
        if (!audio.paused) audio.pause();
        else if (!currentTrack() || !audio.dataset.src) load(Math.max(0, list ? list.trackIndex : 0), true);
        else audio.play().catch(function () { changed(); });
        break;
      case 'restart':
        if (currentTrack()) load(list.trackIndex, true);
        break;
      case 'previous':
      case 'next': {
        var target = neighbour((command.command || command.name) === 'next' ? 1 : -1);
        if (target >= 0) load(target, true);
        break;
      }
      case 'playlist':
        if (command.playlistIndex >= 0 && command.playlistIndex < local.lists.length && command.playlistIndex !== local.playlistIndex) {
          audio.pause();
          local.playlistIndex = command.playlistIndex;
          audio.removeAttribute('src');
          delete audio.dataset.src;
        }
        break;
      case 'select':
        if (command.playlistIndex >= 0 && command.playlistIndex < local.lists.length) {
          local.playlistIndex = command.playlistIndex;
          load(command.trackIndex, true);
        }
        break;
      case 'seek':
        if (typeof value === 'number' && isFinite(value) && isFinite(audio.duration)) audio.currentTime = Math.min(1, Math.max(0, value)) * audio.duration;
        break;
      case 'volume':
        if (typeof value === 'number' && isFinite(value)) {
          audio.volume = Math.min(1, Math.max(0, value));
          if (audio.volume > 0) audio.muted = false;
        }
        break;
      case 'mute':
        audio.muted = value === true;
        break;
      case 'mode':
        if (MODES.indexOf(value) >= 0) local.mode = value;
        break;
      case 'lyrics':
        if (local.lyricsOn) cancelLyricsProjection();
        else {
          local.lyricsOn = true;
          followLyrics();
        }
        break;
      default:
        break;
    }
    changed();
  }

  function trackEnded() {
    var list = currentList();
    if (!list) return;
    if (local.mode === 'repeat') return load(list.trackIndex, true);
    if (local.mode === 'shuffle' && list.tracks.length >= 2) return load(randomOther(list.tracks.length, list.trackIndex), true);
    if (local.mode === 'sequential' && list.trackIndex + 1 < list.tracks.length) return load(list.trackIndex + 1, true);
    changed();
  }

  // ---- timed lyrics: "[mm:ss.xx]" lines of an LRC text, followed on the displays as a preview
  var LRC_TIME = /\[(\d{1,3}):(\d{1,2}(?:\.\d{1,3})?)\]/g;

  function parseLrc(text) {
    var lines = [];
    String(text || '').split(/\r?\n/).forEach(function (row) {
      var times = [];
      var words = row.replace(LRC_TIME, function (all, minutes, seconds) {
        times.push(Number(minutes) * 60 + Number(seconds));
        return '';
      }).trim();
      if (words) times.forEach(function (time) { lines.push({ time: time, text: words }); });
    });
    lines.sort(function (a, b) { return a.time - b.time; });
    return lines.length ? lines : null;
  }

  function postPreview(body, keepalive) {
    return fetch(withPath('/api/lyrics/preview'), {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body), keepalive: !!keepalive
    }).then(function (response) { return response.json(); });
  }

  // The first line takes the projection over; later lines only update it while it is still ours.
  function followLyrics() {
    var track = currentTrack();
    if (!local.lyricsOn || !track || !track.lyrics || !audio.dataset.src) return;
    var index = -1;
    track.lyrics.forEach(function (line, position) { if (line.time <= audio.currentTime) index = position; });
    if (index < 0) return;
    var key = track.url + '#' + index;
    if (local.preview && local.preview.key === key) return;
    var first = !local.preview;
    if (first) local.preview = { id: 'audio-' + randomId(16) };
    local.preview.key = key;
    postPreview({ name: track.name, lines: [track.lyrics[index].text], previewId: local.preview.id, updateOnly: !first })
      .then(function (answer) {
        if (!answer || answer.ok !== true) throw new Error(t((answer && answer.error) || '投影歌词'));
        if (answer.lyrics === null) stopFollowing();
      }).catch(function (error) {
        toast(error.message, true);
        stopFollowing();
      });
  }

  function stopFollowing() {
    local.lyricsOn = false;
    local.preview = null;
    changed();
  }

  function cancelLyricsProjection(keepalive) {
    var preview = local.preview;
    if (!local.lyricsOn && !preview) return false;
    local.lyricsOn = false;
    local.preview = null;
    if (preview) postPreview({ enabled: false, previewId: preview.id }, keepalive).catch(function () {});
    if (!keepalive) changed();
    return !!preview;
  }

  function openLrcEditor() {
    var track = currentTrack();
    if (!track) return;
    el('audioLrcText').value = track.lrcText || '';
    el('audioLrcEditor').hidden = false;
    el('audioLrcText').focus();
  }

  function closeLrcEditor() {
    var editor = el('audioLrcEditor');
    if (!editor || editor.hidden) return false;
    editor.hidden = true;
    return true;
  }

  function applyLrc() {
    var track = currentTrack();
    if (track) {
      track.lrcText = el('audioLrcText').value;
      track.lyrics = parseLrc(track.lrcText);
      if (local.preview) local.preview.key = '';
    }
    closeLrcEditor();
    changed();
  }

  // ---- the player role of the console page
  function reportBody(action) {
    var state = localState();
    var body = {
      action: action, endpointId: endpointId, pageId: pageId, playlists: state.playlists,
      playlistIndex: state.playlistIndex, trackIndex: state.trackIndex, playing: state.playing,
      currentTime: state.currentTime, duration: state.duration, volume: state.volume, muted: state.muted,
      mode: state.mode, lyricsEnabled: state.lyricsEnabled, ackCommandSeq: local.lastCommandSeq
    };
    return fitReport(body);
  }

  // Names are shortened first; then the tracks that do not fit are left out, last lists first.
  function fitReport(body) {
    var encoder = new TextEncoder();
    function size() { return encoder.encode(JSON.stringify(body)).length; }
    if (size() <= REPORT_BYTES) return body;
    body.playlists.forEach(function (list) {
      list.tracks.forEach(function (track) { track.name = track.name.slice(0, NAME_LIMIT); });
    });
    for (var index = body.playlists.length - 1; index >= 0 && size() > REPORT_BYTES; index -= 1) {
      var tracks = body.playlists[index].tracks;
      while (tracks.length && size() > REPORT_BYTES) tracks.pop();
      if (body.playlists[index].trackIndex >= tracks.length) body.playlists[index].trackIndex = tracks.length - 1;
    }
    return body;
  }

  function takeCommand(record) {
    if (!record) return;
    var seq = finite(record.commandSeq, 0);
    // A lower number is an older snapshot (the stream and the report replies can arrive out of
    // order); numbers restart only with a new record, which this page learns from its claim.
    if (!record.command || seq <= local.lastCommandSeq) return;
    local.lastCommandSeq = seq;
    execute(record.command);
  }

  function report() {
    if (!local.holding) return;
    if (local.reporting) { local.reportAgain = true; return; }
    local.reporting = true;
    postEndpoint(reportBody('state')).then(function (answer) {
      takeCommand(answer.audioRemote);
    }).catch(function (error) {
      // Only the server's refusal means another page or computer has the role; after any other
      // failure this page still holds it, and the next report or the release on leaving says so.
      if (error.status !== 409) { toast(error.message, true); return; }
      local.holding = false;
      if (error.message !== t(NO_PLAYER) && error.message !== t(PLAYER_TAKEN)) toast(error.message, true);
      render();
    }).then(function () {
      local.reporting = false;
      if (local.reportAgain) { local.reportAgain = false; report(); }
    });
  }

  function claim() {
    if (REMOTE_ONLY || local.leaving || local.holding || local.claiming || !playableCount()) return;
    local.claiming = true;
    postEndpoint(reportBody('claim')).then(function (answer) {
      local.holding = true;
      if (answer.audioRemote) local.lastCommandSeq = Math.min(local.lastCommandSeq, finite(answer.audioRemote.commandSeq, 0));
      takeCommand(answer.audioRemote);
      render();
      // A change made while the claim was on its way goes out at once.
      if (local.reportAgain) {
        local.reportAgain = false;
        report();
      }
    }).catch(function (error) {
      local.reportAgain = false;
      if (error.message !== t(PLAYER_TAKEN)) toast(error.message, true);
    }).then(function () { local.claiming = false; });
  }

  function leave() {
    local.leaving = true;
    release();
  }

  function release() {
    if (!local.holding) return;
    cancelLyricsProjection(true);
    local.holding = false;
    local.lastCommandSeq = 0;
    postEndpoint({ action: 'release', endpointId: endpointId, pageId: pageId }, true).catch(function () {});
  }

  function changed() {
    render();
    if (!playableCount()) return release();
    if (local.holding) report();
    else if (local.claiming) local.reportAgain = true;
    else claim();
  }

  function addFiles(files) {
    var lyrics = {};
    var tracks = [];
    Array.prototype.forEach.call(files, function (file) {
      var base = file.name.replace(/\.[^.]*$/, '');
      if (/\.lrc$/i.test(file.name)) lyrics[base] = file;
      else if (tracks.length < MAX_TRACKS) tracks.push({ name: base, url: URL.createObjectURL(file), duration: 0, size: file.size, lyrics: null, lrcText: '', base: base });
    });
    if (!tracks.length || local.lists.length >= MAX_LISTS) return;
    tracks.forEach(function (track) {
      if (lyrics[track.base]) lyrics[track.base].text().then(function (text) {
        track.lrcText = text;
        track.lyrics = parseLrc(text);
        changed();
      });
      probeDuration(track);
    });
    local.lists.push({ name: t('列表') + ' ' + (local.lists.length + 1), trackIndex: -1, tracks: tracks });
    if (local.lists.length === 1) local.playlistIndex = 0;
    changed();
  }

  function probeDuration(track) {
    var probe = new Audio();
    probe.preload = 'metadata';
    probe.addEventListener('loadedmetadata', function () {
      track.duration = finite(probe.duration, 0);
      probe.removeAttribute('src');
      changed();
    });
    probe.src = track.url;
  }

  function removeList() {
    var list = currentList();
    if (!list) return;
    var playingHere = !!audio.dataset.src && list.tracks.some(function (track) { return track.url === audio.dataset.src; });
    if (playingHere) {
      audio.pause();
      audio.removeAttribute('src');
      delete audio.dataset.src;
    }
    list.tracks.forEach(function (track) { if (track.url) URL.revokeObjectURL(track.url); });
    local.lists.splice(local.playlistIndex, 1);
    local.playlistIndex = Math.max(0, Math.min(local.playlistIndex, local.lists.length - 1));
    changed();
  }

  // An output-device choice where the browser offers one and there is more than one device.
  function offerOutputs() {
    var select = el('audioOutput');
    var devices = navigator.mediaDevices;
    if (typeof audio.setSinkId !== 'function' || !devices || typeof devices.enumerateDevices !== 'function') return;
    devices.enumerateDevices().then(function (found) {
      var outputs = found.filter(function (device) { return device.kind === 'audiooutput'; });
      select.hidden = outputs.length < 2;
      select.textContent = '';
      outputs.forEach(function (device, index) {
        var option = document.createElement('option');
        option.value = device.deviceId;
        option.textContent = device.label || t('输出设备') + ' ' + (index + 1);
        select.appendChild(option);
      });
    }).catch(function () { select.hidden = true; });
  }

  // ---- the footer of the console: the phone link, its QR code and the remote's settings
  function remoteUrl() {
    if (typeof window.corvaleShareUrl === 'function' && window.corvaleNetworkConfig) {
      return window.corvaleShareUrl(window.corvaleNetworkConfig, '/music');
    }
    return window.location.origin + withPath('/music');
  }

  function syncAccessUrl() {
    if (REMOTE_ONLY) return;
    var url = remoteUrl();
    var link = el('audioRemoteLink');
    link.href = url;
    link.textContent = url;
    el('audioRemoteQr').src = withPath('/api/qrcode?url=' + encodeURIComponent(url));
  }

  function loadRemoteSettings() {
    fetch(withPath('/music/api/config'), { cache: 'no-store' }).then(function (response) { return response.json(); }).then(function (answer) {
      if (!answer || !answer.ok) return;
      el('audioRemoteEnabled').checked = !!answer.enabled;
      el('audioRemotePassword').value = answer.password || '';
      el('audioRemoteSave').disabled = !answer.admin;
    }).catch(function () {});
  }

  function saveRemoteSettings() {
    fetch(withPath('/music/api/config'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ enabled: el('audioRemoteEnabled').checked, password: el('audioRemotePassword').value })
    }).then(function (response) { return response.json(); }).then(function (answer) {
      if (!answer || !answer.ok) throw new Error((answer && answer.error) || 'saveFailed');
      el('audioRemotePassword').value = answer.password;
      toast(t('已保存'));
    }).catch(function (error) { toast(t(error.message === 'passwordInvalid' ? '口令须为 8–128 位' : '保存失败'), true); });
  }

  // ---- the members the host pages call
  function syncRemote(state) {
    state = state && typeof state === 'object' ? state : {};
    if (!REMOTE_ONLY && state.endpointId === endpointId && state.pageId === pageId) {
      local.holding = true;
      takeCommand(state);
      return render();
    }
    if (!REMOTE_ONLY && local.holding && hasPlayer(state)) local.holding = false;
    remoteState = state;
    render();
    if (!REMOTE_ONLY && !hasPlayer(state)) claim();
  }

  function syncProjection(snapshot) {
    if (snapshot && snapshot.audioRemote) syncRemote(snapshot.audioRemote);
  }

  function open() {
    overlay().classList.add('on');
    overlay().setAttribute('aria-hidden', 'false');
    if (!REMOTE_ONLY) {
      syncAccessUrl();
      loadRemoteSettings();
      offerOutputs();
    }
    render();
  }

  function close() {
    if (REMOTE_ONLY) return window.CorvaleMusicRemote.close();
    overlay().classList.remove('on');
    overlay().setAttribute('aria-hidden', 'true');
  }

  function isOpen() { return overlay().classList.contains('on'); }

  function handleShortcut(event) {
    var target = event.target;
    if (target && /^(INPUT|SELECT|TEXTAREA)$/.test(target.nodeName)) return false;
    if (event.key === 'Escape' && !REMOTE_ONLY && isOpen()) {
      if (!closeLrcEditor()) close();
      return true;
    }
    if (event.ctrlKey || event.metaKey || event.altKey) return false;
    var name = { ' ': 'toggle', ArrowLeft: 'previous', ArrowRight: 'next' }[event.key];
    if (!name || !hasPlayer(shown())) return false;
    event.preventDefault();
    send(name);
    return true;
  }

  var originals = new WeakMap();
  function applyLanguage() {
    var root = el('audioPanelOverlay');
    var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    var node;
    while ((node = walker.nextNode())) {
      if (!originals.has(node)) originals.set(node, node.nodeValue);
      var original = originals.get(node);
      var trimmed = original.trim();
      if (trimmed) node.nodeValue = original.replace(trimmed, t(trimmed));
    }
    root.querySelectorAll('[title],[aria-label]').forEach(function (element) {
      ['title', 'aria-label'].forEach(function (name) {
        var key = 'audioOriginal' + (name === 'title' ? 'Title' : 'Label');
        if (!element.hasAttribute(name)) return;
        if (element.dataset[key] === undefined) element.dataset[key] = element.getAttribute(name);
        element.setAttribute(name, t(element.dataset[key]));
      });
    });
    if (REMOTE_ONLY) el('audioPanelTitle').textContent = t('音乐遥控');
    render();
  }

  // ---- wiring
  function dragFlag(input, on) { if (on) input.dataset.dragging = '1'; else delete input.dataset.dragging; }

  function mount() {
    if (!overlay()) return;
    panel().classList.toggle('remote', REMOTE_ONLY);
    el('audioPanelClose').addEventListener('click', close);
    panel().querySelectorAll('[data-audio-command]').forEach(function (button) {
      button.addEventListener('click', function () { send(button.getAttribute('data-audio-command')); });
    });
    el('audioMute').addEventListener('click', function () { send('mute', { value: !shown().muted }); });
    el('audioMode').addEventListener('change', function () { send('mode', { value: el('audioMode').value }); });
    var volume = el('audioVolume');
    var progress = el('audioProgress');
    [volume, progress].forEach(function (input) {
      input.addEventListener('pointerdown', function (event) {
        dragFlag(input, true);
        input.dataset.pointer = event.pointerType;
      });
      input.addEventListener('change', function () {
        var touched = input.dataset.pointer && input.dataset.pointer !== 'mouse';
        delete input.dataset.pointer;
        dragFlag(input, false);
        if (!touched) send(input === volume ? 'volume' : 'seek', { value: Number(input.value) });
      });
    });
    // A finger's drag ends in onFinish; a mouse's or a key's in the slider's own change event.
    [[volume, 'volume'], [progress, 'seek']].forEach(function (pair) {
      bindRange(pair[0], function () { dragFlag(pair[0], true); }, function (input, event) {
        dragFlag(input, false);
        if (event.pointerType !== 'mouse') send(pair[1], { value: Number(input.value) });
      });
    });
    if (!REMOTE_ONLY) {
      audio = new Audio();
      audio.preload = 'auto';
      ['play', 'pause', 'volumechange', 'seeked', 'loadedmetadata'].forEach(function (type) { audio.addEventListener(type, changed); });
      audio.addEventListener('timeupdate', function () {
        render();
        followLyrics();
      });
      audio.addEventListener('ended', trackEnded);
      el('audioFiles').addEventListener('change', function (event) {
        addFiles(event.target.files);
        event.target.value = '';
      });
      el('audioRemoveList').addEventListener('click', removeList);
      el('audioLrcEdit').addEventListener('click', openLrcEditor);
      el('audioLrcApply').addEventListener('click', applyLrc);
      el('audioLyrics').addEventListener('click', function () { send('lyrics'); });
      el('audioOutput').addEventListener('change', function () {
        audio.setSinkId(el('audioOutput').value).catch(function (error) { toast(error.message, true); });
      });
      el('audioRemoteSave').addEventListener('click', saveRemoteSettings);
      local.keepalive = setInterval(report, KEEPALIVE_MS);
      window.addEventListener('pagehide', leave);
      window.addEventListener('beforeunload', leave);
      window.addEventListener('pageshow', function () { local.leaving = false; });
    }
    render();
  }

  window.CorvaleAudioPlayer = {
    open: open,
    isOpen: isOpen,
    handleShortcut: handleShortcut,
    closeLrcEditor: closeLrcEditor,
    cancelLyricsProjection: function () { return cancelLyricsProjection(false); },
    syncProjection: syncProjection,
    syncRemote: syncRemote,
    syncAccessUrl: syncAccessUrl,
    applyLanguage: applyLanguage
  };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', mount);
  else mount();
})();
