(function () {
  'use strict';
  // The OBS scene link: both consoles talk obs-websocket 5 straight to OBS Studio and switch it
  // to the chosen scene. The server only keeps the settings; it never sees the connection. The
  // password stays in this page: OBS receives only the challenge answer, and nothing here logs
  // the password or the settings.
  var DEFAULTS = { enabled: false, address: 'ws://127.0.0.1', port: '4455', password: '', scene: '',
    destination: 'preview', showSource: false, source: '', sourceId: -1 };
  var EVENT_SUBSCRIPTIONS = 1167; // General, Config, Scenes, Inputs, SceneItems and Ui
  var CYCLE_MS = 30000, RETRY_MS = 3000, HANDSHAKE_MS = 8000, REQUEST_MS = 5000, LOST_NOTICE_MS = 5000, SAVE_DELAY_MS = 350;
  var AUTH_NEEDS_SECURE = '认证需要 HTTPS 或本机地址';
  var SOURCE_GONE = '浏览器源已不存在，请重新选择';
  var STATUS_TEXT = { disconnected: '未连接 OBS', connecting: '正在连接 OBS…', connected: '已连接 OBS', failed: 'OBS 连接失败' };

  var config = Object.assign({}, DEFAULTS);
  var loaded = false, loading = null, configRevision = '', requestedRevision = '', previousBlack = null;
  var saveTimer = 0, saveChain = Promise.resolve(true), lastSave = Promise.resolve(true), saveFailed = false;
  var socket = null, status = 'disconnected', error = '', remembered = false;
  var lostTimer = 0, handshakeTimer = 0, retryTimer = 0, retryUntil = 0;
  var scenes = [], studio = false, program = '', preview = '', collectionChanging = false, sources = [];
  var sceneRead = null, sourceRead = null;
  var serial = 0, revision = 0, sceneRevision = 0, activation = 0;
  var switching = false, queued = null, pending = new Map(), active = false;

  function $(id) { return document.getElementById(id); }
  function tr(text) {
    var translate = window.translateUiString || window.translateLyricsString;
    return typeof translate === 'function' ? translate(text) : text;
  }
  function toast(text, isError) {
    if (typeof window.showCorvaleToast === 'function') window.showCorvaleToast($('toast'), tr(text), !!isError);
  }
  function obsError(message) { var failure = new Error(message); failure.obsMessage = message; return failure; }
  function messageOf(failure) { return (failure && failure.obsMessage) || 'OBS 请求失败'; }
  function hasSettings() { return !!$('obsSceneSettings'); }
  function text(value) { return typeof value === 'string' ? value : ''; }
  function isIndex(value) { return typeof value === 'number' && Math.floor(value) === value; }

  function normalized(raw) {
    var out = Object.assign({}, DEFAULTS);
    var source = raw && typeof raw === 'object' ? raw : {};
    Object.keys(DEFAULTS).forEach(function (key) {
      if (typeof source[key] === typeof DEFAULTS[key]) out[key] = source[key];
    });
    if (out.destination !== 'program') out.destination = 'preview';
    if (!isIndex(out.sourceId) || out.sourceId < 0) out.sourceId = -1;
    return out;
  }
  function sameSettings(a, b) { return Object.keys(DEFAULTS).every(function (key) { return a[key] === b[key]; }); }

  // ---- settings on the server -------------------------------------------------------------

  function sendSave() {
    var body = JSON.stringify({ obsScene: Object.assign({}, config) });
    saveChain = saveChain.then(function () {
      return fetch(window.corvalePath('/api/config'), { method: 'POST', credentials: 'same-origin', keepalive: true,
        headers: { 'Content-Type': 'application/json' }, body: body });
    }).then(function (response) {
      if (!response.ok) throw new Error(String(response.status));
      saveFailed = false;
      return true;
    }).catch(function () {
      saveFailed = true;
      toast('设置保存失败，请重试', true);
      return false;
    });
    lastSave = saveChain;
    return lastSave;
  }

  function scheduleSave() {
    clearTimeout(saveTimer);
    saveTimer = setTimeout(function () { saveTimer = 0; sendSave(); }, SAVE_DELAY_MS);
  }

  function flushSave() {
    if (saveTimer) { clearTimeout(saveTimer); saveTimer = 0; return sendSave(); }
    return saveFailed ? sendSave() : lastSave;
  }

  function load(allowReconnect) {
    if (loading) return loading;
    var reconnect = allowReconnect !== false;
    var announced = requestedRevision;
    var localAt = revision;
    loading = flushSave().then(function (saved) {
      if (!saved) return false;
      return fetch(window.corvalePath('/api/obs-scene'), { cache: 'no-store', credentials: 'same-origin' }).then(function (response) {
        if (!response.ok) throw new Error(String(response.status));
        return response.json();
      }).then(function (reply) {
        if (revision !== localAt) return false;
        var next = normalized(reply && reply.config);
        var differs = !sameSettings(next, config);
        config = next;
        configRevision = text(reply && reply.revision);
        loaded = true;
        fillFields();
        if (differs) { revision += 1; disconnect(); }
        render();
        if (config.enabled && (differs || (reconnect && status === 'disconnected'))) connect();
        return true;
      }, function () {
        setError('OBS 设置读取失败');
        render();
        return false;
      });
    }).then(function (ok) {
      loading = null;
      if (requestedRevision && requestedRevision !== announced && requestedRevision !== configRevision) return load(false);
      return ok;
    });
    return loading;
  }

  // A local change of a setting: it wins over any read in flight and is saved shortly after.
  function changed() { revision += 1; scheduleSave(); }

  // ---- connection -------------------------------------------------------------------------

  function endpoint() {
    var address = String(config.address || '').trim();
    if (address.indexOf('://') < 0) address = 'ws://' + address;
    var url;
    try { url = new URL(address); } catch (failure) { return ''; }
    if (url.protocol !== 'ws:' && url.protocol !== 'wss:') return '';
    if (url.username || url.password || url.search || url.hash || /[?#]/.test(address)) return '';
    var port = String(config.port);
    if (!/^[0-9]+$/.test(port) || Number(port) < 1 || Number(port) > 65535) return '';
    url.port = String(Number(port));
    return url.href;
  }

  function connect() {
    if (!config.enabled || status === 'connecting') return;
    retryUntil = Date.now() + CYCLE_MS;
    attempt();
  }

  function attempt() {
    if (!config.enabled || status === 'connecting') return;
    if (socket) disconnect();
    clearTimeout(retryTimer);
    retryTimer = 0;
    var url = endpoint();
    if (!url) { fail('OBS 地址或端口无效', false); return; }
    var ws;
    try { ws = new WebSocket(url); } catch (failure) { fail('OBS 地址或端口无效', false); return; }
    socket = ws;
    status = 'connecting';
    error = '';
    render();
    handshakeTimer = setTimeout(function () {
      if (socket === ws) fail('OBS 响应超时', true);
    }, Math.max(1, Math.min(HANDSHAKE_MS, retryUntil - Date.now())));
    ws.onmessage = function (event) { if (socket === ws) receive(ws, event.data); };
    ws.onerror = function () { if (socket === ws) fail('无法连接 OBS，请检查地址与权限', true); };
    ws.onclose = function (event) {
      if (socket !== ws) return;
      if (event.code === 4009) { remembered = false; fail('OBS 密码错误', false); } else fail('OBS 连接已断开', true);
    };
  }

  function becomeReady() {
    clearTimeout(handshakeTimer);
    handshakeTimer = 0;
    clearTimeout(lostTimer);
    lostTimer = 0;
    retryUntil = 0;
    status = 'connected';
    remembered = true;
    showHint();
    render();
    toast('已连接 OBS');
    if (active) activate(false);
  }

  function fail(message, retry) {
    if (status === 'connected' && !lostTimer) {
      lostTimer = setTimeout(function () { lostTimer = 0; toast('OBS 连接已断开', true); }, LOST_NOTICE_MS);
    }
    disconnect(message);
    if (!retry || !config.enabled) { retryUntil = 0; return; }
    if (!retryUntil) retryUntil = Date.now() + CYCLE_MS;
    if (retryUntil - Date.now() > RETRY_MS) retryTimer = setTimeout(function () { retryTimer = 0; attempt(); }, RETRY_MS);
  }

  function disconnect(message) {
    var ws = socket;
    socket = null;
    activation += 1;
    clearTimeout(handshakeTimer);
    clearTimeout(retryTimer);
    handshakeTimer = retryTimer = 0;
    pending.forEach(function (entry) { clearTimeout(entry.timer); entry.reject(obsError('OBS 连接失败')); });
    pending.clear();
    queued = null;
    sceneRead = sourceRead = null;
    sources = [];
    collectionChanging = false;
    stopFlash();
    if (ws) {
      ws.onmessage = ws.onerror = ws.onclose = null;
      try { ws.close(); } catch (failure) { /* already closed */ }
    }
    status = message ? 'failed' : 'disconnected';
    error = message || '';
    render();
  }

  // Ends the connection for a settings change: no retry until the operator connects again.
  function dropConnection() {
    retryUntil = 0;
    remembered = false;
    disconnect();
  }

  function sha256Base64(value) {
    return window.crypto.subtle.digest('SHA-256', new TextEncoder().encode(value)).then(function (digest) {
      return btoa(String.fromCharCode.apply(null, new Uint8Array(digest)));
    });
  }

  function authentication(hello) {
    if (!window.isSecureContext || !window.crypto || !window.crypto.subtle) return Promise.reject(obsError(AUTH_NEEDS_SECURE));
    return sha256Base64(config.password + text(hello.salt)).then(function (secret) {
      return sha256Base64(secret + text(hello.challenge));
    });
  }

  function identify(ws, hello) {
    var identity = { rpcVersion: 1, eventSubscriptions: EVENT_SUBSCRIPTIONS };
    var auth = hello && hello.authentication;
    var ready = auth ? authentication(auth).then(function (answer) { identity.authentication = answer; }) : Promise.resolve();
    return ready.then(function () { if (socket === ws) ws.send(JSON.stringify({ op: 1, d: identity })); });
  }

  function receive(ws, data) {
    Promise.resolve().then(function () {
      var message = JSON.parse(data);
      var body = message && message.d && typeof message.d === 'object' ? message.d : {};
      if (message.op === 0) return identify(ws, body);
      if (message.op === 2) return readScenes().then(function (read) { if (read && socket === ws && status === 'connecting') becomeReady(); });
      if (message.op === 7) return answer(body);
      if (message.op === 5) return handleEvent(body);
    }).catch(function (failure) {
      if (socket !== ws) return;
      var message = messageOf(failure);
      if (status === 'connecting') fail(message, message !== AUTH_NEEDS_SECURE);
      else { setError('OBS 请求失败'); render(); }
    });
  }

  function request(type, data) {
    var ws = socket;
    if (!ws || ws.readyState !== 1) return Promise.reject(obsError('OBS 连接失败'));
    serial += 1;
    var id = String(serial);
    return new Promise(function (resolve, reject) {
      var timer = setTimeout(function () {
        pending.delete(id);
        reject(obsError('OBS 响应超时'));
        if (socket === ws) fail('OBS 响应超时', true);
      }, REQUEST_MS);
      pending.set(id, { resolve: resolve, reject: reject, timer: timer });
      ws.send(JSON.stringify({ op: 6, d: { requestType: type, requestId: id, requestData: data || {} } }));
    });
  }

  function answer(body) {
    var entry = pending.get(body.requestId);
    if (!entry) return;
    pending.delete(body.requestId);
    clearTimeout(entry.timer);
    if (body.requestStatus && body.requestStatus.result === true) entry.resolve(body.responseData || {});
    else entry.reject(obsError('OBS 请求失败'));
  }

  // ---- OBS mirror -------------------------------------------------------------------------

  // Resolves true when the scenes were taken over, false when the read went stale.
  function readScenes() {
    if (sceneRead && sceneRead.ws === socket) return sceneRead.promise;
    var ws = socket, startedAt = sceneRevision;
    var read = Promise.all([request('GetSceneList'), request('GetStudioModeEnabled')]).then(function (replies) {
      if (sceneRead && sceneRead.promise === read) sceneRead = null;
      if (socket !== ws || collectionChanging) return false;
      if (sceneRevision !== startedAt) return readScenes();
      var list = Array.isArray(replies[0].scenes) ? replies[0].scenes.filter(function (scene) {
        return scene && typeof scene.sceneName === 'string';
      }) : [];
      if (list.every(function (scene) { return isIndex(scene.sceneIndex); })) {
        list = list.slice().sort(function (a, b) { return b.sceneIndex - a.sceneIndex; });
      }
      scenes = list.map(function (scene) { return scene.sceneName; });
      program = text(replies[0].currentProgramSceneName);
      preview = text(replies[0].currentPreviewSceneName);
      studio = replies[1].studioModeEnabled === true;
      readSources().catch(requestFailed);
      showHint();
      render();
      return true;
    }, function (failure) {
      if (sceneRead && sceneRead.promise === read) sceneRead = null;
      throw failure;
    });
    sceneRead = { ws: ws, promise: read };
    render();
    return read;
  }

  function readSources() {
    if (!config.showSource || !config.scene || scenes.indexOf(config.scene) < 0 || collectionChanging || !socket) {
      return Promise.resolve(sources);
    }
    if (sourceRead && sourceRead.ws === socket && sourceRead.scene === config.scene) return sourceRead.promise;
    var ws = socket, scene = config.scene, startedAt = sceneRevision;
    var read = request('GetSceneItemList', { sceneName: scene }).then(function (reply) {
      if (sourceRead && sourceRead.promise === read) sourceRead = null;
      if (socket !== ws || config.scene !== scene) return sources;
      if (sceneRevision !== startedAt) return readSources();
      var items = (Array.isArray(reply.sceneItems) ? reply.sceneItems : []).filter(function (item) {
        return item && item.inputKind === 'browser_source' && typeof item.sourceName === 'string' &&
          isIndex(item.sceneItemId) && item.sceneItemId >= 0;
      });
      if (items.every(function (item) { return isIndex(item.sceneItemIndex); })) {
        items = items.slice().sort(function (a, b) { return b.sceneItemIndex - a.sceneItemIndex; });
      }
      sources = items.map(function (item) {
        return { id: item.sceneItemId, name: item.sourceName, enabled: item.sceneItemEnabled !== false };
      });
      showHint();
      render();
      return sources;
    }, function (failure) {
      if (sourceRead && sourceRead.promise === read) sourceRead = null;
      render();
      throw failure;
    });
    sourceRead = { ws: ws, scene: scene, promise: read };
    render();
    return read;
  }

  function requestFailed() { setError('OBS 请求失败'); render(); }

  // A rename in OBS of the saved scene or source carries the saved name along.
  function followRename(key, oldName, newName) {
    if (collectionChanging || typeof newName !== 'string' || !newName || config[key] !== oldName) return false;
    config[key] = newName;
    changed();
    fillFields();
    return true;
  }

  function rereadScenes() {
    if (collectionChanging) return;
    var ws = socket;
    readScenes().then(function (read) {
      if (read && socket === ws && status === 'connecting') becomeReady();
    }).catch(requestFailed);
  }

  function handleEvent(body) {
    var type = body.eventType, data = body.eventData && typeof body.eventData === 'object' ? body.eventData : {};
    if (type === 'CurrentProgramSceneChanged') program = text(data.sceneName);
    else if (type === 'CurrentPreviewSceneChanged') preview = text(data.sceneName);
    else if (type === 'StudioModeStateChanged') studio = data.studioModeEnabled === true;
    else if (type === 'CurrentSceneCollectionChanging') {
      collectionChanging = true;
      queued = null;
      activation += 1;
      sceneRevision += 1;
    } else if (['SceneListChanged', 'SceneNameChanged', 'SceneRemoved', 'CurrentSceneCollectionChanged'].indexOf(type) >= 0) {
      if (type === 'CurrentSceneCollectionChanged') collectionChanging = false;
      if (type === 'SceneNameChanged') followRename('scene', data.oldSceneName, data.sceneName);
      sceneRevision += 1;
      rereadScenes();
    } else {
      handleSourceEvent(type, data);
      return;
    }
    if (status === 'connected') { showHint(); render(); }
  }

  function handleSourceEvent(type, data) {
    if (collectionChanging) return;
    if (type === 'InputNameChanged') {
      var listed = sources.some(function (source) { return source.name === data.oldInputName; });
      var chosen = followRename('source', data.oldInputName, data.inputName);
      if (!listed && !chosen) return;
      sceneRevision += 1;
      if (config.showSource) readSources().catch(requestFailed);
      else { showHint(); render(); }
    } else if (['SceneItemListReindexed', 'SceneItemCreated', 'SceneItemRemoved'].indexOf(type) >= 0) {
      if (!config.showSource || data.sceneName !== config.scene) return;
      sceneRevision += 1;
      readSources().catch(requestFailed);
    }
  }

  function hint() {
    if (collectionChanging) return 'OBS 场景正在载入';
    if (config.scene && scenes.indexOf(config.scene) < 0) return '目标场景已不存在，请重新选择';
    if (!config.scene) return '请选择 OBS 场景';
    if (config.destination === 'preview' && !studio) return '预览需开启工作室模式';
    if (config.showSource && (!config.source || config.sourceId < 0)) return '选择浏览器源';
    return '';
  }
  function showHint() { if (status === 'connected') error = hint(); }
  function setError(message) { error = message || ''; }

  // ---- switching --------------------------------------------------------------------------

  function showsTarget() { return (config.destination === 'program' ? program : preview) === config.scene; }

  function activate(explicit) {
    if (!config.enabled || (!explicit && !active)) return Promise.resolve(false);
    if (status !== 'connected') { if (remembered) connect(); return Promise.resolve(false); }
    if (!hasSettings() && !explicit) return Promise.resolve(false);
    if (switching) {
      if (!collectionChanging) queued = { explicit: !!explicit || !!(queued && queued.explicit) };
      return Promise.resolve(false);
    }
    var problem = hint();
    setError(problem);
    if (problem) {
      if (explicit) toast(problem, true);
      render();
      return Promise.resolve(false);
    }
    if (!config.showSource && showsTarget()) { render(); return Promise.resolve(true); }
    var ws = socket, settingsAt = revision, scenesAt = sceneRevision, activeAt = activation;
    function valid() {
      return socket === ws && revision === settingsAt && sceneRevision === scenesAt && !collectionChanging &&
        (explicit || (active && activation === activeAt));
    }
    var target = config.scene, revealing = false;
    switching = true;
    render();
    return Promise.resolve().then(function () {
      if (!config.showSource) return;
      revealing = true;
      return readSources().then(function (list) {
        var item = list.filter(function (source) { return source.id === config.sourceId && source.name === config.source; })[0];
        if (!item) throw obsError(SOURCE_GONE);
        if (item.enabled) return;
        return request('SetSceneItemEnabled', { sceneName: target, sceneItemId: item.id, sceneItemEnabled: true })
          .then(function () { item.enabled = true; });
      }).then(function () { revealing = false; });
    }).then(function () {
      if (!valid()) return false;
      if (showsTarget()) return true;
      if (config.destination === 'preview') {
        return request('SetCurrentPreviewScene', { sceneName: target }).then(function () { preview = target; return true; });
      }
      if (!studio) {
        return request('SetCurrentProgramScene', { sceneName: target }).then(function () { program = target; return true; });
      }
      var staged = preview === target ? Promise.resolve() :
        request('SetCurrentPreviewScene', { sceneName: target }).then(function () { preview = target; });
      return staged.then(function () {
        if (!valid() || !studio) return false;
        // Recorded before OBS's own event, so a late event cannot start a second transition.
        return request('TriggerStudioModeTransition').then(function () { program = target; return true; });
      });
    }).then(function (done) { return valid() && done; }, function (failure) {
      if (!valid()) return false;
      var message = messageOf(failure) === SOURCE_GONE ? SOURCE_GONE : revealing ? '浏览器源显示失败' : 'OBS 场景切换失败';
      setError(message);
      if (explicit) toast(message, true);
      return false;
    }).then(function (ok) {
      switching = false;
      render();
      var next = queued;
      queued = null;
      if (next) activate(next.explicit);
      return ok;
    });
  }

  var flashTimer = 0;
  function stopFlash() {
    clearTimeout(flashTimer);
    var button = $('obsConnectionIndicator');
    if (button) button.classList.remove('obs-flash');
  }
  function flash() {
    var button = $('obsConnectionIndicator');
    if (!button) return;
    stopFlash();
    void button.offsetWidth; // restarts the animation
    button.classList.add('obs-flash');
    flashTimer = setTimeout(function () { button.classList.remove('obs-flash'); }, 360);
  }

  // ---- rendering --------------------------------------------------------------------------

  function option(value, label, translated) {
    var node = document.createElement('option');
    node.value = value;
    node.textContent = translated ? tr(label) : label;
    if (!translated) node.setAttribute('data-i18n-skip', '');
    return node;
  }

  function renderLists() {
    var target = $('obsSceneTarget');
    if (target) {
      target.textContent = '';
      target.appendChild(option('', '选择场景', true));
      if (config.scene && scenes.indexOf(config.scene) < 0) target.appendChild(option(config.scene, config.scene, false));
      scenes.forEach(function (name) { target.appendChild(option(name, name, false)); });
      target.value = config.scene;
    }
    var list = $('obsSceneSource');
    if (list) {
      list.textContent = '';
      list.appendChild(option('', '选择浏览器源', true));
      var listed = sources.some(function (source) { return source.id === config.sourceId; });
      if (config.sourceId >= 0 && !listed) list.appendChild(option(String(config.sourceId), config.source, false));
      sources.forEach(function (source) {
        var twin = sources.some(function (other) { return other !== source && other.name === source.name; });
        list.appendChild(option(String(source.id), twin ? source.name + ' (' + source.id + ')' : source.name, false));
      });
      list.value = config.sourceId >= 0 ? String(config.sourceId) : '';
    }
  }

  function renderButton() {
    var button = $('obsConnectionIndicator');
    if (!button) return;
    var connected = config.enabled && status === 'connected';
    button.hidden = !connected;
    button.disabled = !connected || switching;
    var place = config.scene ? tr(config.destination === 'program' ? '输出：{scene}' : '预览：{scene}').split('{scene}').join(config.scene)
      : tr('选择场景');
    button.title = tr('切换 OBS 场景') + ' (Alt+X)\n' + place;
    button.setAttribute('aria-label', tr('切换 OBS 场景'));
  }

  function renderSettings() {
    if (!hasSettings()) return;
    var busy = status === 'connecting' || !!sceneRead || !!sourceRead || collectionChanging;
    $('obsSceneEnabled').disabled = !loaded;
    $('obsSceneEnabled').checked = config.enabled;
    $('obsSceneFields').hidden = !config.enabled;
    $('obsSceneDot').className = 'obs-scene-dot ' + status;
    $('obsSceneStatus').textContent = tr(STATUS_TEXT[status]);
    $('obsSceneConnect').textContent = tr(status === 'connected' ? '刷新场景' : '连接 OBS');
    $('obsSceneConnect').disabled = busy;
    $('obsSceneSourceField').hidden = !config.showSource;
    $('obsSceneSource').disabled = status !== 'connected' || busy;
    $('obsSceneError').textContent = error ? tr(error) : '';
  }

  function render() {
    renderLists();
    renderButton();
    renderSettings();
  }

  function fillFields() {
    if (!hasSettings()) return;
    $('obsSceneAddress').value = config.address;
    $('obsScenePort').value = config.port;
    $('obsScenePassword').value = config.password;
    $('obsSceneDestination').value = config.destination;
    $('obsSceneShowSource').checked = config.showSource;
  }

  // ---- settings section -------------------------------------------------------------------

  function bindSettings() {
    if (!hasSettings()) return;
    $('obsSceneEnabled').addEventListener('change', function () {
      config.enabled = $('obsSceneEnabled').checked;
      changed();
      if (!config.enabled) dropConnection();
      render();
    });
    [['obsSceneAddress', 'address'], ['obsScenePort', 'port'], ['obsScenePassword', 'password']].forEach(function (pair) {
      $(pair[0]).addEventListener('input', function () {
        // The port stays text: the server keeps only a text of digits.
        config[pair[1]] = String($(pair[0]).value);
        changed();
        dropConnection();
      });
    });
    function choice(apply, rereadSources) {
      apply();
      changed();
      if (status === 'connected') showHint(); else setError('');
      if (rereadSources) {
        sources = [];
        if (status === 'connected') readSources().catch(requestFailed);
      }
      render();
    }
    $('obsSceneTarget').addEventListener('change', function () {
      choice(function () { config.scene = $('obsSceneTarget').value; config.source = ''; config.sourceId = -1; }, true);
    });
    $('obsSceneDestination').addEventListener('change', function () {
      choice(function () { config.destination = $('obsSceneDestination').value === 'program' ? 'program' : 'preview'; }, false);
    });
    $('obsSceneShowSource').addEventListener('change', function () {
      choice(function () { config.showSource = $('obsSceneShowSource').checked; }, true);
    });
    $('obsSceneSource').addEventListener('change', function () {
      var value = $('obsSceneSource').value;
      var picked = sources.filter(function (source) { return String(source.id) === value; })[0];
      if (!picked && value !== '') return;
      choice(function () {
        // The id travels as a JSON integer, else the server forgets the choice.
        config.source = picked ? picked.name : '';
        config.sourceId = picked ? picked.id : -1;
      }, false);
    });
    $('obsSceneConnect').addEventListener('click', function () {
      flushSave().then(function (saved) {
        if (!saved) return;
        if (status !== 'connected') connect(); else readScenes().catch(requestFailed);
      });
    });
  }

  function bindButton() {
    var button = $('obsConnectionIndicator');
    if (!button) return;
    button.addEventListener('click', function () {
      activate(true).then(function (ok) { if (ok && status === 'connected') flash(); });
    });
    button.addEventListener('keydown', function (event) {
      if (event.key === ' ' || event.key === 'Enter') event.stopPropagation();
    });
    window.addEventListener('keydown', function (event) {
      if (event.code !== 'KeyX' || !event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
      if (event.repeat || event.isComposing || event.defaultPrevented) return;
      if (typeof window.isCorvaleShortcutTypingTarget === 'function' && window.isCorvaleShortcutTypingTarget(document.activeElement)) return;
      if (button.hidden || button.disabled) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      button.click();
    }, true);
  }

  // ---- entry points -----------------------------------------------------------------------

  function sync(state) {
    if (!state || typeof state !== 'object') return;
    var black = !!state.black;
    var resumed = previousBlack === true && !black && state.projectionMode === 'verse';
    previousBlack = black;
    var reading = null;
    if (typeof state.obsSceneRevision === 'string' && state.obsSceneRevision !== requestedRevision) {
      requestedRevision = state.obsSceneRevision;
      if (requestedRevision !== configRevision) reading = load(false);
    }
    if (!resumed || !active) return;
    (reading || Promise.resolve(true)).then(function (ok) { if (ok) activate(true); });
  }

  function setActive(value) {
    var next = !!value;
    if (next === active) return;
    active = next;
    activation += 1;
    if (active) activate(false);
  }

  function refresh() { render(); }

  window.CorvaleObsScenes = { load: load, sync: sync, setActive: setActive, refresh: refresh };

  function start() {
    bindSettings();
    bindButton();
    render();
    setActive(document.visibilityState === 'visible' && document.hasFocus());
    window.addEventListener('pagehide', function () { flushSave(); dropConnectionKeepingMemory(); });
    window.addEventListener('pageshow', function (event) {
      if (event.persisted && config.enabled && remembered) connect();
    });
    load();
  }

  // Leaving the page keeps `remembered`, so a return from the page cache reconnects.
  function dropConnectionKeepingMemory() {
    retryUntil = 0;
    clearTimeout(lostTimer);
    lostTimer = 0;
    disconnect();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start); else start();
})();
