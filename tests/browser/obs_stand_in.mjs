// A small obs-websocket 5 server on 127.0.0.1 that plays OBS Studio for the consoles: Hello with
// or without the authentication challenge, the Identify check (Identified, or a close with 4009),
// the requests the scene link sends, scripted events and a silent mode. Every message it gets
// is recorded with the connection it came on.
import { createHash, randomBytes } from 'node:crypto';
import { WebSocketServer } from 'ws';

function sha256Base64(text) { return createHash('sha256').update(text, 'utf8').digest('base64'); }

export function expectedAnswer(password, salt, challenge) {
  return sha256Base64(sha256Base64(password + salt) + challenge);
}

export async function startObs({ password = null } = {}) {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((resolve) => server.once('listening', resolve));
  const obs = {
    port: server.address().port,
    password,
    silent: false,
    connections: [],    // { at, socket, identified }
    received: [],       // { connection, op, d }
    scenes: ['Intro', 'Sermon', 'Worship'],
    program: 'Intro',
    preview: 'Intro',
    studio: false,
    items: {},          // scene name -> scene items
    failing: new Set(), // request types that answer with a failed status
  };

  function send(socket, op, d) { socket.send(JSON.stringify({ op, d })); }

  function broadcast(eventType, eventData) {
    for (const connection of obs.connections) {
      if (connection.identified && connection.socket.readyState === 1) send(connection.socket, 5, { eventType, eventIntent: 1, eventData });
    }
  }

  // Changes what OBS shows and tells the identified consoles, as OBS does.
  function show(kind, name) {
    obs[kind] = name;
    broadcast(kind === 'program' ? 'CurrentProgramSceneChanged' : 'CurrentPreviewSceneChanged', { sceneName: name });
  }

  function respond(type, data) {
    switch (type) {
      case 'GetSceneList':
        return { scenes: obs.scenes.map((sceneName, i) => ({ sceneName, sceneIndex: obs.scenes.length - 1 - i })),
          currentProgramSceneName: obs.program, currentPreviewSceneName: obs.studio ? obs.preview : null };
      case 'GetStudioModeEnabled':
        return { studioModeEnabled: obs.studio };
      case 'GetSceneItemList':
        return { sceneItems: obs.items[data.sceneName] || [] };
      case 'SetSceneItemEnabled': {
        const item = (obs.items[data.sceneName] || []).find((entry) => entry.sceneItemId === data.sceneItemId);
        if (!item) return null;
        item.sceneItemEnabled = data.sceneItemEnabled;
        return {};
      }
      case 'SetCurrentPreviewScene':
        if (!obs.studio) return null;
        show('preview', data.sceneName);
        return {};
      case 'SetCurrentProgramScene':
        show('program', data.sceneName);
        return {};
      case 'TriggerStudioModeTransition':
        if (!obs.studio) return null;
        [obs.program, obs.preview] = [obs.preview, obs.program];
        show('program', obs.program);
        show('preview', obs.preview);
        return {};
      default:
        return null;
    }
  }

  server.on('connection', (socket) => {
    const connection = { at: Date.now(), socket, identified: false };
    obs.connections.push(connection);
    const index = obs.connections.length - 1;
    let auth = null;
    socket.on('message', (raw) => {
      let message;
      try { message = JSON.parse(String(raw)); } catch { return; }
      obs.received.push({ connection: index, op: message.op, d: message.d });
      if (obs.silent) return;
      if (message.op === 1) {
        if (auth && message.d.authentication !== expectedAnswer(obs.password, auth.salt, auth.challenge)) {
          socket.close(4009, 'Authentication failed.');
          return;
        }
        connection.identified = true;
        send(socket, 2, { negotiatedRpcVersion: 1 });
      } else if (message.op === 6) {
        const { requestType, requestId, requestData } = message.d;
        const data = obs.failing.has(requestType) ? null : respond(requestType, requestData || {});
        send(socket, 7, { requestType, requestId, requestStatus: data ? { result: true, code: 100 } : { result: false, code: 600 },
          responseData: data || undefined });
      }
    });
    if (obs.silent) return;
    if (obs.password != null) {
      auth = { challenge: randomBytes(16).toString('base64'), salt: randomBytes(16).toString('base64') };
      connection.auth = auth;
      send(socket, 0, { obsWebSocketVersion: '5.0.0', rpcVersion: 1, authentication: auth });
    } else {
      send(socket, 0, { obsWebSocketVersion: '5.0.0', rpcVersion: 1 });
    }
  });

  // The requests of one type (or all requests) received since `from` messages were recorded.
  obs.requests = (from = 0) => obs.received.slice(from).filter((m) => m.op === 6).map((m) => ({ type: m.d.requestType, data: m.d.requestData }));
  obs.mark = () => obs.received.length;
  obs.event = broadcast;
  obs.show = show;
  obs.dropAll = () => { for (const connection of obs.connections) connection.socket.terminate(); };
  obs.close = () => new Promise((resolve) => {
    obs.dropAll();
    server.close(() => resolve());
  });
  return obs;
}
