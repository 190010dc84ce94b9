// The intercom's audio devices and what it measures: the microphone and output lists, the
// output-loss check that pauses listening, the two meters on the talk button, and the report
// of each audio connection that goes out with the heartbeats.
(function () {
  'use strict';
  var DIRECT = ['host', 'srflx', 'prflx'];

  // One connection's state and statistics, and whether it runs directly or through a relay.
  window.readCorvaleIntercomLink = function (peer) {
    var pc = peer.pc;
    var link = { state: pc.connectionState, ice: pc.iceConnectionState, paused: peer.audio.paused,
      muted: peer.audio.muted, outputReady: peer.outputReady };
    return pc.getStats().then(function (report) {
      var byId = {};
      var pair = null;
      report.forEach(function (entry) { byId[entry.id] = entry; });
      report.forEach(function (entry) {
        if (entry.type === 'transport' && entry.selectedCandidatePairId) pair = byId[entry.selectedCandidatePairId] || pair;
        if (entry.kind !== 'audio') return;
        if (entry.type === 'inbound-rtp') {
          link.received = entry.bytesReceived;
          link.receiveEnergy = entry.totalAudioEnergy;
        } else if (entry.type === 'outbound-rtp') {
          link.sent = entry.bytesSent;
        } else if (entry.type === 'media-source') {
          link.inputEnergy = entry.totalAudioEnergy;
        }
      });
      var local = pair ? byId[pair.localCandidateId] : null;
      var remote = pair ? byId[pair.remoteCandidateId] : null;
      if (local) {
        link.localCandidateType = local.candidateType;
        link.relayProtocol = local.relayProtocol;
      }
      if (remote) link.remoteCandidateType = remote.candidateType;
      var route = '';
      if (pc.connectionState === 'connected') {
        if (link.localCandidateType === 'relay' || link.remoteCandidateType === 'relay') route = 'routeRelay';
        else if (DIRECT.indexOf(link.localCandidateType) >= 0 && DIRECT.indexOf(link.remoteCandidateType) >= 0) route = 'routeDirect';
      }
      return { link: link, route: route };
    }, function () { return { link: link, route: peer.routeKind }; });
  };

  window.createCorvaleIntercomDevices = function (core, el, redraw) {
    var S = core.state;
    var t = core.t;
    var D = { request: 0, devices: null, meterTimer: null };
    var joined = core.joined;
    var wanting = core.wanting;
    function setText(node, text) { if (node.textContent !== text) node.textContent = text; }

    // ---- audio devices -------------------------------------------------------------------

    function outputsSelectable() { return typeof HTMLMediaElement !== 'undefined' && 'setSinkId' in HTMLMediaElement.prototype; }

    // Rebuilt only when the entries change, so an open list is not pulled away under the user.
    function fillSelect(select, entries, chosen) {
      var key = JSON.stringify(entries);
      if (select.getAttribute('data-entries') === key) {
        if (select.value !== chosen) select.value = chosen;
        return;
      }
      select.setAttribute('data-entries', key);
      select.textContent = '';
      entries.forEach(function (entry) {
        var option = document.createElement('option');
        option.value = entry.id;
        option.textContent = entry.label;
        select.appendChild(option);
      });
      select.value = chosen;
    }

    function entriesOf(devices, kind, defaultKey, listKey, missingKey, chosen) {
      var entries = [{ id: '', label: t(defaultKey) }];
      devices.forEach(function (device) {
        if (device.kind !== kind || !device.deviceId || device.deviceId === 'default') return;
        entries.push({ id: device.deviceId, label: device.label || t(listKey) });
      });
      if (chosen && !entries.some(function (entry) { return entry.id === chosen; })) entries.push({ id: chosen, label: t(missingKey) });
      return entries;
    }

    function render() {
      var devices = D.devices || [];
      var selectable = outputsSelectable();
      fillSelect(el.input, entriesOf(devices, 'audioinput', 'defaultInput', 'input', 'inputMissing', S.input), S.input);
      fillSelect(el.output, entriesOf(devices, 'audiooutput', selectable ? 'defaultOutput' : 'systemOutput', 'output', 'outputLost',
        selectable ? S.output : ''), selectable ? S.output : '');
      el.input.disabled = wanting();
      el.output.disabled = S.outputBusy || !selectable;
      el.devices.disabled = S.outputBusy || !!core.supportError();
      el.devices.title = t('devices');
      el.closeAudio.title = t('close');
      var track = S.stream ? S.stream.getAudioTracks()[0] : null;
      setText(el.inputHint, track && track.label ? track.label : t('inputHint'));
    }

    function defaultGroup(devices) {
      for (var i = 0; i < devices.length; i++) if (devices[i].kind === 'audiooutput' && devices[i].deviceId === 'default') return devices[i].groupId;
      return '';
    }

    function refresh(fromButton) {
      var request = ++D.request;
      var selectable = outputsSelectable();
      var mediaDevices = navigator.mediaDevices;
      if (fromButton && selectable && mediaDevices && typeof mediaDevices.selectAudioOutput === 'function') {
        mediaDevices.selectAudioOutput().then(function (device) { core.changeOutput(device.deviceId); }, function () {});
      }
      if (!mediaDevices || typeof mediaDevices.enumerateDevices !== 'function') return listingFailed(request, fromButton);
      return mediaDevices.enumerateDevices().then(function (devices) {
        if (request !== D.request) return;
        var previous = D.devices;
        D.devices = devices;
        if (selectable) {
          var outputs = devices.filter(function (device) { return device.kind === 'audiooutput'; });
          var present = function (id) { return outputs.some(function (device) { return device.deviceId === id; }); };
          var lost = !!S.output && !present(S.output);
          if (!lost && joined() && previous) {
            var before = previous.filter(function (device) { return device.kind === 'audiooutput' && device.deviceId; });
            lost = before.some(function (device) { return !present(device.deviceId); }) ||
              (defaultGroup(previous) && defaultGroup(previous) !== defaultGroup(devices));
          }
          if (lost) core.pauseListening('outputLost');
          else if (fromButton && typeof mediaDevices.selectAudioOutput !== 'function') core.changeOutput(el.output.value);
        }
        redraw();
      }, function () { listingFailed(request, fromButton); });
    }

    function listingFailed(request, fromButton) {
      if (request !== D.request) return;
      D.devices = [];
      if (fromButton) core.pauseListening('outputLost');
      redraw();
    }

    // ---- level meters --------------------------------------------------------------------

    function level(analyser) {
      if (!analyser) return 0;
      var samples = new Float32Array(256);
      analyser.getFloatTimeDomainData(samples);
      var sum = 0;
      for (var i = 0; i < samples.length; i++) sum += samples[i] * samples[i];
      return Math.min(1, Math.sqrt(sum / samples.length) * 4);
    }

    function setLevel(node, value) { node.style.setProperty('--level', String(value)); }

    function runMeters(open) {
      var context = S.meterContext;
      var active = joined() && !!S.floor && !document.hidden && open && !!context && context.state === 'running';
      el.level.title = S.analyser ? t('inputLevel') : t('levelUnavailable');
      var speaker = S.peers.get(S.floor);
      el.outputLevel.title = speaker && speaker.analyser ? t('outputLevel') : t('outputLevelUnavailable');
      if (!active) {
        clearInterval(D.meterTimer);
        D.meterTimer = null;
        setLevel(el.level, 0);
        setLevel(el.outputLevel, 0);
        return;
      }
      if (D.meterTimer) return;
      D.meterTimer = setInterval(function () {
        var holder = S.peers.get(S.floor);
        var audible = holder && !holder.audio.muted && !holder.audio.paused;
        setLevel(el.level, S.talking && S.analyser ? level(S.analyser.analyser) : 0);
        setLevel(el.outputLevel, audible ? level(holder.analyser) : 0);
        if (!(joined() && S.floor && !document.hidden && open)) runMeters(open);
      }, 100);
    }

    return { render: render, refresh: refresh, runMeters: runMeters };
  };
})();
