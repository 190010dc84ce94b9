// The intercom panel: what the membership shows and how it is operated — texts in three
// languages, the talk controls and shortcuts, the audio device dialog, meters and countdown,
// and on the consoles the toolbar, speaker notice, page address and the operator's settings.
(function () {
  'use strict';
  var ICON = {
    gear: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M19.1 9.3 L21.8 10.0 L21.8 14.0 L19.1 14.7 L18.9 15.1 L20.3 17.5 L17.5 20.3 L15.1 18.9 L14.7 19.1 L14.0 21.8 L10.0 21.8 L9.3 19.1 L8.9 18.9 L6.5 20.3 L3.7 17.5 L5.1 15.1 L4.9 14.7 L2.2 14.0 L2.2 10.0 L4.9 9.3 L5.1 8.9 L3.7 6.5 L6.5 3.7 L8.9 5.1 L9.3 4.9 L10.0 2.2 L14.0 2.2 L14.7 4.9 L15.1 5.1 L17.5 3.7 L20.3 6.5 L18.9 8.9Z"/><circle cx="12" cy="12" r="3"/></svg>',
    speaker: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M4 9.5h3.5L12 5.5v13l-4.5-4H4z"/><path d="M15.5 9a4 4 0 0 1 0 6M18 6.5a7.5 7.5 0 0 1 0 11"/></svg>',
    muted: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M4 9.5h3.5L12 5.5v13l-4.5-4H4z"/><path d="M15.5 9.5l5 5M20.5 9.5l-5 5"/></svg>',
    leave: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M10 4.5H5.5v15H10M14.5 8l4 4-4 4M18.5 12H9"/></svg>',
    power: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 3.5v8"/><path d="M7.2 6.6a7 7 0 1 0 9.6 0"/></svg>',
    close: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M6 6l12 12M18 6L6 18"/></svg>',
    refresh: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M19 8a7.5 7.5 0 0 0-13.5 0M5 16a7.5 7.5 0 0 0 13.5 0"/><path d="M19 3.5V8h-4.5M5 20.5V16h4.5"/></svg>',
    mic: '<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="9" y="3" width="6" height="11" rx="3"/><path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21M8.5 21h7"/></svg>',
    radio: '<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="6" y="7" width="12" height="14" rx="2.5"/><path d="M9 3.5l5 3.5M9.5 11h5M9.5 14h5"/><circle cx="12" cy="17.5" r=".8"/></svg>',
  };
  var NAME_MAX = 24;

  window.createCorvaleIntercomPanel = function (core) {
    var S = core.state;
    var t = core.t;
    var standalone = core.standalone;
    var panel = document.createElement('section');
    panel.className = 'intercom-panel' + (standalone ? ' standalone' : '');
    panel.setAttribute('data-i18n-skip', '');
    panel.innerHTML = [
      '<div class="ic-head">',
      ' <div class="ic-actions">',
      '  <button type="button" class="ic-icon ic-power" data-ic="power">' + ICON.power + '</button>',
      '  <span class="ic-grow"></span>',
      '  <button type="button" class="ic-icon" data-ic="audioButton" aria-haspopup="dialog">' + ICON.gear + '</button>',
      '  <button type="button" class="ic-icon" data-ic="listen"></button>',
      '  <button type="button" class="ic-icon" data-ic="leave">' + ICON.leave + '</button>',
      '  <button type="button" class="ic-icon" data-ic="close">' + ICON.close + '</button>',
      ' </div>',
      ' <h2 class="ic-title" data-ic="roomTitle"></h2>',
      '</div>',
      '<div class="ic-status" data-ic="status" role="status" aria-live="polite"></div>',
      '<div class="ic-meta" data-ic="meta">',
      ' <button type="button" class="ic-members-button" data-ic="members" aria-expanded="true"></button>',
      ' <span class="ic-connection" data-ic="connection"></span>',
      '</div>',
      '<ul class="ic-member-list" data-ic="memberList"></ul>',
      '<div class="ic-speaker" data-ic="speaker"></div>',
      '<form class="ic-login" data-ic="login" novalidate>',
      ' <input type="text" name="username" autocomplete="username" value="corvale-intercom" hidden>',
      ' <label class="ic-field"><span data-ic-text="password"></span>',
      '  <input type="password" data-ic="password" maxlength="128" autocomplete="current-password"></label>',
      ' <div class="ic-error" data-ic="passwordError" role="alert"></div>',
      ' <button type="submit" class="ic-button" data-ic="loginButton" data-ic-text="login"></button>',
      '</form>',
      '<label class="ic-field" data-ic="nameRow"><span data-ic-text="name"></span>',
      ' <input type="text" data-ic="name" maxlength="' + NAME_MAX + '" autocomplete="nickname" enterkeyhint="go"></label>',
      '<button type="button" class="ic-button ic-join" data-ic="join" data-ic-text="join"></button>',
      '<div class="ic-talk-row" data-ic="talkRow">',
      ' <button type="button" class="ic-talk" data-ic="talk">',
      '  <span class="ic-level ic-level-in" data-ic="level"><i></i></span>',
      '  ' + ICON.mic + '<span class="ic-hidden-label" data-ic="talkLabel"></span>',
      '  <span class="ic-level ic-level-out" data-ic="outputLevel"><i></i></span>',
      ' </button>',
      '</div>',
      '<div class="ic-audio" data-ic="audioSettings" role="dialog" hidden>',
      ' <div class="ic-audio-head"><strong data-ic-text="audioSettings"></strong><span class="ic-grow"></span>',
      '  <button type="button" class="ic-icon" data-ic="devices">' + ICON.refresh + '</button>',
      '  <button type="button" class="ic-icon" data-ic="closeAudio">' + ICON.close + '</button></div>',
      ' <label class="ic-field"><span data-ic-text="input"></span><select data-ic="input"></select></label>',
      ' <div class="ic-hint" data-ic="inputHint"></div>',
      ' <label class="ic-field"><span data-ic-text="output"></span><select data-ic="output"></select></label>',
      '</div>',
      '<div class="ic-share" data-ic="share">',
      ' <div><span data-ic-text="standalone"></span><span data-ic="copyResult"></span></div>',
      ' <a class="ic-link" data-ic="link" href="#"></a>',
      ' <div class="ic-qr-box"><img class="ic-qr" data-ic="qr" alt="" hidden><span class="ic-error" data-ic="qrError" data-ic-text="qrError" hidden></span></div>',
      '</div>',
      '<div class="ic-password-row" data-ic="currentPasswordRow">',
      ' <span data-ic-text="currentPassword"></span> <span class="ic-password" data-ic="currentPassword"></span>',
      ' <button type="button" class="ic-small" data-ic="editPassword" data-ic-text="editPassword"></button>',
      '</div>',
      '<form class="ic-password-form" data-ic="passwordForm" novalidate hidden>',
      ' <input type="text" name="username" autocomplete="username" value="corvale-intercom" hidden>',
      ' <label class="ic-field"><span data-ic-text="newPassword"></span>',
      '  <input type="password" data-ic="newPassword" minlength="8" maxlength="128" autocomplete="new-password" data-password-inline-validation="true"></label>',
      ' <div class="ic-row"><button type="submit" class="ic-button" data-ic="save" data-ic-text="confirm"></button>',
      '  <button type="button" class="ic-button ic-quiet" data-ic="cancelPassword" data-ic-text="cancel"></button></div>',
      ' <div class="ic-hint" data-ic="passwordRule" data-ic-text="passwordRule"></div>',
      '</form>',
      '<div class="ic-audio-host" data-ic="audio" hidden></div>',
    ].join('\n');

    var el = {};
    Array.prototype.forEach.call(panel.querySelectorAll('[data-ic]'), function (node) { el[node.getAttribute('data-ic')] = node; });
    var V = { open: standalone, memberListOpen: true, listedKey: '', link: '', qrLink: '', copyResult: '', saving: false,
      passwordFormOpen: false, countdownTimer: null, placeFrame: 0, configRequest: null, languageShown: '' };
    var devices = window.createCorvaleIntercomDevices(core, el, render);
    var toolbar = null;
    var compact = null;
    var trigger = null;
    var speakerToast = null;

    // ---- rendering -----------------------------------------------------------------------

    function setText(node, text) { if (node.textContent !== text) node.textContent = text; }
    function show(node, on) { node.hidden = !on; }
    function config() { return S.config || {}; }
    var joined = core.joined;
    var wanting = core.wanting;
    function memberName(id) {
      for (var i = 0; i < S.members.length; i++) if (S.members[i].id === id) return String(S.members[i].name);
      return '';
    }

    function roomTitle() { return t('title') + (config().roomName ? ' · ' + config().roomName : ''); }

    function connectedPeers() {
      var counts = { all: 0, direct: 0, relay: 0 };
      S.peers.forEach(function (peer) {
        if (peer.pc.connectionState !== 'connected') return;
        counts.all += 1;
        if (peer.routeKind === 'routeDirect') counts.direct += 1;
        if (peer.routeKind === 'routeRelay') counts.relay += 1;
      });
      return counts;
    }

    function inlinePasswordError() {
      var c = config();
      if (core.cooldown.blocked && !c.authorized) return true;
      return standalone && !!c.enabled && !c.authorized && S.noticeError && (S.notice === 'passwordInvalid' || S.notice === 'rate');
    }

    function statusText() {
      if (inlinePasswordError()) return { text: t('idle'), error: false };
      if (joined() && !S.noticeError) {
        if (S.members.length < 2) return { text: t('waiting'), error: false };
        if (!S.signallingReady || connectedPeers().all < S.members.length - 1) return { text: t('connectingPeers'), error: false };
        return { text: t(S.notice || 'connected'), error: false };
      }
      return { text: t(S.notice || 'idle'), error: S.noticeError };
    }

    function talkTooltip(name) { return [name, t('shortcut'), t('foreground')].join('\n'); }

    function countdownSeconds() {
      if (!S.talking || !S.talkDeadline) return 0;
      var left = S.talkDeadline - Date.now();
      return left > 0 && left <= 10000 ? Math.ceil(left / 1000) : 0;
    }

    function render() {
      var c = config();
      var isJoined = joined();
      var title = roomTitle();
      panel.classList.toggle('joined', isJoined);
      setText(el.roomTitle, title);
      if (standalone) document.title = 'Corvale Dock · ' + title;
      if (V.languageShown !== core.language()) {
        V.languageShown = core.language();
        Array.prototype.forEach.call(panel.querySelectorAll('[data-ic-text]'), function (node) {
          setText(node, t(node.getAttribute('data-ic-text')));
        });
        V.listedKey = '';
      }
      var status = statusText();
      setText(el.status, status.text);
      el.status.classList.toggle('error', status.error);

      var blocked = core.cooldown.blocked && !c.authorized;
      var inline = inlinePasswordError();
      setText(el.passwordError, inline ? (core.cooldown.blocked ? core.cooldown.message : t(S.notice)) : '');
      el.password.setAttribute('aria-invalid', inline ? 'true' : 'false');
      show(el.login, !!c.enabled && !c.authorized);
      show(el.loginButton, !standalone);
      el.password.disabled = S.loggingIn || S.joining || blocked;
      el.loginButton.disabled = S.loggingIn || blocked;

      show(el.meta, isJoined);
      var peers = connectedPeers();
      setText(el.members, t('onlineCount', { count: S.members.length }));
      el.members.setAttribute('aria-expanded', V.memberListOpen ? 'true' : 'false');
      el.members.title = t('memberList');
      var summary = [peers.all + '/' + Math.max(0, S.members.length - 1)];
      if (peers.direct) summary.push(t('routeDirect') + ' ' + peers.direct);
      if (peers.relay) summary.push(t('routeRelay') + ' ' + peers.relay);
      setText(el.connection, summary.join(' · '));
      el.connection.title = t('audioConnections') + '\n' + t('routeHint');
      renderMembers(isJoined);
      show(el.speaker, isJoined);
      var speakerText = S.floor ? memberName(S.floor) + ' · ' + t('talking') : t('noSpeaker');
      setText(el.speaker, speakerText);
      el.speaker.classList.toggle('live', !!S.floor);

      show(el.nameRow, !isJoined);
      show(el.join, !isJoined);
      el.join.disabled = S.joining || blocked || !!core.supportError() || !c.enabled || (!standalone && !c.authorized);
      el.name.disabled = S.joining;
      show(el.leave, wanting());
      el.leave.title = t('leave');
      show(el.listen, isJoined);
      el.listen.innerHTML = S.listen ? ICON.speaker : ICON.muted;
      el.listen.title = t(S.listen ? 'mute' : 'resume');
      el.listen.setAttribute('aria-pressed', S.listen ? 'false' : 'true');
      el.audioButton.title = t('audioSettings');
      el.close.title = t('close');
      show(el.close, !standalone);
      show(el.talkRow, isJoined);

      var talkable = core.canTalk();
      var seconds = countdownSeconds();
      var name = t(S.talking ? 'talking' : 'hold') + (seconds ? ' · ' + t('talkCountdown', { seconds: seconds }) : '');
      el.talk.disabled = !talkable;
      setText(el.talkLabel, name);
      el.talk.setAttribute('aria-label', name);
      el.talk.title = talkTooltip(name);
      el.talk.classList.toggle('speaking', S.talking);
      setCountdown(el.talk, seconds);
      if (compact) {
        var lead = seconds ? name : S.talking ? t('talking') : S.floor ? memberName(S.floor) + ' · ' + t('talking') : t('hold');
        compact.disabled = !talkable;
        compact.hidden = !(isJoined && !V.open);
        compact.title = talkTooltip(lead);
        compact.setAttribute('aria-label', lead);
        compact.classList.toggle('speaking', S.talking);
        setCountdown(compact, seconds);
      }
      if (trigger) {
        trigger.title = title + '\n' + t('panelShortcut');
        trigger.setAttribute('aria-label', title);
        trigger.classList.toggle('online', isJoined);
      }
      if (speakerToast) {
        setText(speakerToast, speakerText);
        speakerToast.classList.toggle('show', isJoined && !!S.floor);
        if (isJoined && S.floor) placeSpeakerToast();
      }
      renderSettings(c);
      devices.render();
      scheduleCountdown(seconds);
      devices.runMeters(V.open);
      if (!standalone && V.open) place();
    }

    function setCountdown(button, seconds) {
      if (seconds) button.setAttribute('data-countdown', String(seconds));
      else button.removeAttribute('data-countdown');
    }

    // The next update falls on the next change of the shown number.
    function scheduleCountdown(seconds) {
      clearTimeout(V.countdownTimer);
      V.countdownTimer = null;
      if (!S.talking || !S.talkDeadline) return;
      var left = S.talkDeadline - Date.now();
      if (left <= 0) return;
      var next = seconds ? left - (seconds - 1) * 1000 : left - 10000;
      V.countdownTimer = setTimeout(render, Math.max(50, next));
    }

    function renderMembers(isJoined) {
      show(el.memberList, isJoined && V.memberListOpen);
      if (!isJoined) return;
      var key = JSON.stringify([S.members, S.session.id, core.language()]);
      if (key !== V.listedKey) {
        V.listedKey = key;
        el.memberList.textContent = '';
        S.members.forEach(function (member) {
          var row = document.createElement('li');
          row.setAttribute('data-member', member.id);
          var name = document.createElement('span');
          name.className = 'ic-member-name';
          name.textContent = String(member.name);
          name.title = String(member.name);
          var path = document.createElement('span');
          path.className = 'ic-member-path';
          row.appendChild(name);
          row.appendChild(path);
          el.memberList.appendChild(row);
        });
      }
      Array.prototype.forEach.call(el.memberList.children, function (row) {
        var id = row.getAttribute('data-member');
        var path = row.lastChild;
        var peer = S.peers.get(id);
        var text = '(' + t('me') + ')';
        if (id !== S.session.id) {
          var state = peer ? peer.pc.connectionState : 'new';
          if (state === 'connected') text = t(peer.routeKind || 'routeUnknown');
          else if (state === 'disconnected' || state === 'failed' || state === 'closed') text = t('routeDisconnected');
          else text = t('connecting');
        }
        setText(path, text);
        row.classList.toggle('speaking', id === S.floor);
      });
    }

    function renderSettings(c) {
      var admin = !standalone && !!c.admin;
      show(el.power, admin);
      el.power.disabled = V.saving;
      el.power.classList.toggle('on', !!c.enabled);
      el.power.title = t(c.enabled ? 'disable' : 'enabled');
      el.power.setAttribute('aria-pressed', c.enabled ? 'true' : 'false');
      show(el.share, !standalone);
      setText(el.copyResult, V.copyResult ? ' · ' + t(V.copyResult) : '');
      setText(el.link, V.link);
      el.link.href = V.link;
      el.link.title = t('copyLink');
      el.qr.alt = t('qr');
      var password = standalone ? '' : String(c.password || '');
      show(el.currentPasswordRow, admin || !!password);
      setText(el.currentPassword, password || (admin ? '—' : ''));
      if (typeof window.updateCorvalePasswordCopy === 'function') window.updateCorvalePasswordCopy(el.currentPassword, password);
      show(el.editPassword, admin);
      el.editPassword.disabled = V.saving;
      el.editPassword.setAttribute('aria-expanded', V.passwordFormOpen ? 'true' : 'false');
      show(el.passwordForm, admin && V.passwordFormOpen);
      el.save.disabled = V.saving;
      el.newPassword.disabled = V.saving;
    }

    // ---- membership hooks ----------------------------------------------------------------

    function defaultName() {
      var table = core.texts[core.language()] || core.texts.en;
      if (core.mobile) return table.defaultMobileName + '-' + (1000 + Math.floor(Math.random() * 9000));
      return table.defaultDesktopName;
    }

    // An untouched desktop default follows the language; a typed name never changes.
    function followLanguage() {
      if (wanting()) return;
      var value = el.name.value.trim();
      var mine = (core.texts[core.language()] || {}).defaultDesktopName;
      Object.keys(core.texts).forEach(function (lang) {
        if (lang !== core.language() && value === core.texts[lang].defaultDesktopName && value !== mine) {
          el.name.value = mine;
          core.store('name', mine);
        }
      });
    }

    function setOpen(open) {
      if (standalone) return;
      open = !!open;
      V.copyResult = '';
      if (open === V.open) return;
      V.open = open;
      panel.hidden = !open;
      if (!open) {
        closeAudio();
        closePasswordForm();
      }
      if (typeof window.syncCorvalePanelTrigger === 'function') window.syncCorvalePanelTrigger(trigger, open);
      if (open) {
        core.refreshStatus();
        devices.refresh(false);
        refreshLink();
      }
      render();
    }

    function closeAudio() {
      el.audioSettings.hidden = true;
      el.audioButton.setAttribute('aria-expanded', 'false');
    }

    function toggleAudio() {
      var opening = el.audioSettings.hidden;
      el.audioSettings.hidden = !opening;
      el.audioButton.setAttribute('aria-expanded', opening ? 'true' : 'false');
      if (opening) devices.refresh(false);
    }

    function closePasswordForm() {
      V.passwordFormOpen = false;
      el.newPassword.value = '';
      el.newPassword.setCustomValidity('');
    }

    // Escape ends a held talk and closes the audio dialog first, then the console panel.
    function escape() {
      if (S.held) core.stopTalk();
      if (!el.audioSettings.hidden) {
        closeAudio();
        return true;
      }
      if (V.passwordFormOpen) {
        closePasswordForm();
        render();
        return true;
      }
      if (standalone || !V.open) return false;
      setOpen(false);
      if (trigger) trigger.focus();
      return true;
    }

    // ---- talk controls -------------------------------------------------------------------

    function bindTalk(button) {
      button.addEventListener('pointerdown', function (event) {
        if (event.button !== 0 || !event.isPrimary) return;
        event.preventDefault();
        try { button.setPointerCapture(event.pointerId); } catch (error) { /* capture is optional */ }
        button.focus({ preventScroll: true });
        core.startTalk(false);
      });
      ['pointerup', 'pointercancel', 'lostpointercapture'].forEach(function (type) {
        button.addEventListener(type, function () { if (S.held && !S.shortcutHeld) core.stopTalk(); });
      });
      button.addEventListener('keydown', function (event) {
        if (event.key !== ' ' && event.key !== 'Enter') return;
        event.preventDefault();
        if (!event.repeat) core.startTalk(false);
      });
      button.addEventListener('keyup', function (event) {
        if (event.key !== ' ' && event.key !== 'Enter') return;
        event.preventDefault();
        core.stopTalk();
      });
      button.addEventListener('blur', function () { if (S.held && !S.shortcutHeld) core.stopTalk(); });
      button.addEventListener('contextmenu', function (event) { event.preventDefault(); });
    }

    function typingTarget(target) {
      if (!target || target.nodeType !== 1) return false;
      if (typeof window.isCorvaleShortcutTypingTarget === 'function' && window.isCorvaleShortcutTypingTarget(target)) return true;
      return !!target.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"], [role="textbox"]') ||
        !!target.isContentEditable;
    }

    function isBackslash(event) { return event.code === 'Backslash' || event.key === '\\'; }
    function anyModifier(event) { return event.ctrlKey || event.altKey || event.metaKey || event.shiftKey; }

    // Caught before the page's own handlers, so that the console shortcuts never see it.
    window.addEventListener('keydown', function (event) {
      if (S.shortcutHeld && (anyModifier(event) || event.isComposing || event.key === 'Escape' || typingTarget(event.target))) {
        core.stopTalk();
      }
      if (!isBackslash(event) || event.isComposing || typingTarget(event.target)) return;
      var panelKey = event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey;
      if (panelKey && !standalone) {
        if (event.defaultPrevented) return;
        event.preventDefault();
        event.stopImmediatePropagation();
        if (!event.repeat) setOpen(!V.open);
        return;
      }
      if (anyModifier(event) || !joined()) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (!event.repeat && !S.held) core.startTalk(true);
    }, true);
    window.addEventListener('keyup', function (event) {
      if (!isBackslash(event) || !S.shortcutHeld) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      core.stopTalk();
    }, true);
    document.addEventListener('focusin', function (event) {
      if (S.shortcutHeld && typingTarget(event.target)) core.stopTalk();
    });

    // Keys pressed inside the panel stay inside it; Escape there has the panel's own meaning.
    function keepKeys(node) {
      node.addEventListener('keydown', function (event) {
        if (event.key === 'Escape' && !event.isComposing) {
          event.preventDefault();
          escape();
        }
        event.stopPropagation();
      });
      node.addEventListener('keyup', function (event) { event.stopPropagation(); });
    }

    // ---- settings of a console operator --------------------------------------------------

    function save(enabled, password) {
      if (V.saving) return;
      V.saving = true;
      render();
      core.api('/intercom/api/config', { enabled: enabled, password: password }).then(function () {
        V.saving = false;
        if (S.config) {
          S.config.enabled = enabled;
          if (password) S.config.password = password;
        }
        closePasswordForm();
        core.leave();
        core.allowAutoJoin();
        core.setNotice('saved', false);
        render();
        core.refreshStatus();
      }, function (error) {
        V.saving = false;
        core.showFailure(core.errorKey(error));
      });
    }

    function submitPassword(event) {
      event.preventDefault();
      var value = el.newPassword.value;
      var problem = typeof window.corvalePasswordValidationError === 'function' ? window.corvalePasswordValidationError(value) : '';
      if (problem) {
        el.newPassword.setCustomValidity(t('passwordRule'));
        el.newPassword.reportValidity();
        return;
      }
      el.newPassword.setCustomValidity('');
      save(!!config().enabled, value);
    }

    function consoleLogin(event) {
      event.preventDefault();
      if (standalone) {
        core.join(false);
        return;
      }
      if (core.cooldown.blocked || S.loggingIn) return;
      S.loggingIn = true;
      render();
      core.api('/intercom/api/login', { password: el.password.value }).then(function () {
        S.loggingIn = false;
        el.password.value = '';
        return core.refreshStatus();
      }, function (error) {
        S.loggingIn = false;
        core.setNotice(core.errorKey(error), true);
        render();
      });
    }

    // ---- the page address and its QR code ------------------------------------------------

    function refreshLink() {
      if (standalone || V.configRequest) return;
      var controller = new AbortController();
      var timer = setTimeout(function () { controller.abort(); }, 8000);
      V.configRequest = fetch(core.path('/api/config'), { credentials: 'same-origin', cache: 'no-store', signal: controller.signal })
        .then(function (response) { return response.ok ? response.json() : null; })
        .then(function (settings) {
          if (settings && settings.network && typeof window.corvaleShareUrl === 'function') setLink(window.corvaleShareUrl(settings.network, '/intercom'));
        }, function () {})
        .finally(function () {
          clearTimeout(timer);
          V.configRequest = null;
        });
    }

    function setLink(link) {
      if (link === V.link) return;
      V.link = link;
      V.qrLink = '';
      el.qr.hidden = true;
      el.qr.removeAttribute('src');
      el.qrError.hidden = true;
      render();
    }

    function loadQr() {
      if (!V.link || V.qrLink === V.link) return;
      V.qrLink = V.link;
      el.qrError.hidden = true;
      el.qr.onload = function () { el.qr.hidden = false; };
      el.qr.onerror = function () {
        el.qr.hidden = true;
        el.qrError.hidden = false;
      };
      el.qr.src = core.path('/api/qrcode') + '?url=' + encodeURIComponent(V.link);
    }

    // ---- console placement ---------------------------------------------------------------

    function place() {
      if (V.placeFrame) return;
      V.placeFrame = requestAnimationFrame(function () {
        V.placeFrame = 0;
        if (!V.open) return;
        var viewport = window.visualViewport;
        var top0 = viewport ? viewport.offsetTop : 0;
        var height = viewport ? viewport.height : window.innerHeight;
        var width = document.documentElement.clientWidth || window.innerWidth;
        var headerNode = core.header.closest('header') || trigger;
        var anchor = (headerNode || trigger).getBoundingClientRect();
        var top = Math.max(anchor.bottom + 8, top0 + 8);
        var panelWidth = Math.min(panel.offsetWidth || 336, width - 24);
        var left;
        if (core.mobile || width <= 600) left = (width - panelWidth) / 2;
        else left = trigger.getBoundingClientRect().right - panelWidth;
        left = Math.max(12, Math.min(left, width - panelWidth - 12));
        panel.style.top = top + 'px';
        panel.style.left = left + 'px';
        panel.style.maxHeight = Math.max(120, top0 + height - top - 12) + 'px';
        placeSpeakerToast();
      });
    }

    function placeSpeakerToast() {
      var toast = document.getElementById('toast');
      if (!speakerToast || !toast) return;
      var box = toast.getBoundingClientRect();
      var bottom = window.innerHeight - box.bottom + Math.max(box.height, 32) + 8;
      speakerToast.style.bottom = bottom + 'px';
    }

    // ---- mounting ------------------------------------------------------------------------

    function mountConsole() {
      toolbar = document.createElement('div');
      toolbar.className = 'intercom-toolbar';
      toolbar.setAttribute('data-i18n-skip', '');
      compact = document.createElement('button');
      compact.type = 'button';
      compact.className = 'intercom-compact';
      compact.hidden = true;
      compact.innerHTML = ICON.mic;
      trigger = document.createElement('button');
      trigger.type = 'button';
      trigger.className = 'panel-trigger intercom-trigger';
      trigger.setAttribute('aria-expanded', 'false');
      trigger.innerHTML = ICON.radio;
      toolbar.appendChild(compact);
      toolbar.appendChild(trigger);
      core.header.insertBefore(toolbar, core.header.firstChild);
      bindTalk(compact);
      keepKeys(compact);
      trigger.addEventListener('click', function () { setOpen(!V.open); });
      panel.hidden = true;
      panel.classList.add('floating');
      document.body.appendChild(panel);
      speakerToast = document.createElement('div');
      speakerToast.id = 'intercomSpeakerToast';
      speakerToast.setAttribute('data-i18n-skip', '');
      speakerToast.setAttribute('role', 'status');
      document.body.appendChild(speakerToast);
      // A press outside closes the panel (not while talking) and the audio dialog.
      document.addEventListener('pointerdown', function (event) {
        if (event.button !== 0) return;
        var target = event.target;
        if (!el.audioSettings.hidden && !el.audioSettings.contains(target) && !el.audioButton.contains(target)) closeAudio();
        if (!V.open || S.held || panel.contains(target) || toolbar.contains(target)) return;
        setOpen(false);
      }, true);
      ['resize', 'scroll'].forEach(function (type) { window.addEventListener(type, place, { passive: true }); });
      if (window.visualViewport) window.visualViewport.addEventListener('resize', place);
      if (typeof ResizeObserver === 'function') {
        var observer = new ResizeObserver(place);
        observer.observe(core.header.closest('header') || core.header);
        var toast = document.getElementById('toast');
        if (toast) observer.observe(toast);
      }
      new MutationObserver(function () {
        followLanguage();
        render();
        devices.refresh(false);
      }).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });
    }

    function bind() {
      keepKeys(panel);
      bindTalk(el.talk);
      el.join.addEventListener('click', function () { core.join(false); });
      el.leave.addEventListener('click', function () { core.leave(); });
      el.close.addEventListener('click', function () { setOpen(false); });
      el.listen.addEventListener('click', function () { core.setListen(!S.listen); });
      el.audioButton.addEventListener('click', toggleAudio);
      el.closeAudio.addEventListener('click', closeAudio);
      el.devices.addEventListener('click', function () { devices.refresh(true); });
      el.members.addEventListener('click', function () {
        V.memberListOpen = !V.memberListOpen;
        render();
      });
      el.output.addEventListener('change', function () { core.changeOutput(el.output.value); });
      el.input.addEventListener('change', function () {
        if (wanting()) {
          el.input.value = S.input;
          return;
        }
        core.setInput(el.input.value);
        render();
      });
      el.name.addEventListener('keydown', function (event) {
        if (event.key === 'Enter' && !event.isComposing && standalone) {
          event.preventDefault();
          core.join(false);
        }
      });
      el.password.addEventListener('input', function () {
        if (S.notice === 'passwordInvalid' || S.notice === 'rate') {
          core.setNotice('', false);
          render();
        }
      });
      el.login.addEventListener('submit', consoleLogin);
      el.power.addEventListener('click', function () { save(!config().enabled, ''); });
      el.editPassword.addEventListener('click', function () {
        if (V.passwordFormOpen) closePasswordForm();
        else V.passwordFormOpen = true;
        render();
        if (V.passwordFormOpen) el.newPassword.focus();
      });
      el.cancelPassword.addEventListener('click', function () {
        closePasswordForm();
        render();
      });
      el.newPassword.addEventListener('input', function () { el.newPassword.setCustomValidity(''); });
      el.passwordForm.addEventListener('submit', submitPassword);
      el.link.addEventListener('mouseenter', function () {
        refreshLink();
        loadQr();
      });
      el.link.addEventListener('focus', loadQr);
      el.link.addEventListener('click', function (event) {
        event.preventDefault();
        var link = V.link;
        window.copyCorvaleText(link).catch(function () { return false; }).then(function (copied) {
          V.copyResult = copied ? 'copied' : 'copyFailed';
          render();
        });
      });
      if (navigator.mediaDevices && typeof navigator.mediaDevices.addEventListener === 'function') {
        navigator.mediaDevices.addEventListener('devicechange', function () { devices.refresh(false); });
      }
    }

    return {
      start: function () {
        bind();
        if (standalone) core.host.appendChild(panel);
        else mountConsole();
        V.link = location.origin + core.path('/intercom');
        var name = core.stored('name').trim();
        if (!name) {
          name = defaultName();
          core.store('name', name);
        }
        el.name.value = name.slice(0, NAME_MAX);
        followLanguage();
        render();
        if (standalone) devices.refresh(false);
      },
      render: render,
      nameValue: function () { return el.name.value; },
      focusName: function () { el.name.focus(); },
      passwordValue: function () { return el.password.value; },
      focusPassword: function () { el.password.focus(); },
      clearPassword: function () { el.password.value = ''; },
      joined: function () {
        V.memberListOpen = true;
        closeAudio();
      },
      audioHost: function () { return el.audio; },
      refreshDevices: function (fromButton) { devices.refresh(fromButton); },
      setOpen: setOpen,
      escape: escape,
    };
  };
})();
