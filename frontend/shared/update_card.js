(function () {
  'use strict';
  var NAMES = { 'zh-Hans': '__APP_NAME_ZH__', 'zh-Hant': '__APP_NAME_HANT__', en: '__APP_NAME_EN__' };
  var DESCRIPTIONS = { 'zh-Hans': '__APP_DESCRIPTION_ZH__', 'zh-Hant': '__APP_DESCRIPTION_HANT__', en: '__APP_DESCRIPTION_EN__' };
  var WEBSITE_URL = '__APP_WEBSITE_URL__';
  var NOTE_ORDER = ['zh-Hans', 'zh-Hant', 'en'];
  var MAX_NOTES = 6;
  var attempts = 0;

  function safeLink(url) {
    var text = url == null ? '' : String(url);
    return /^https?:\/\//i.test(text) ? text : '';
  }

  function notesFor(record, language) {
    var notes = record && record.notes && typeof record.notes === 'object' ? record.notes : {};
    var order = [language].concat(NOTE_ORDER.filter(function (code) { return code !== language; }));
    for (var i = 0; i < order.length; i += 1) {
      var list = notes[order[i]];
      if (Array.isArray(list) && list.length) return list.slice(0, MAX_NOTES);
    }
    return [];
  }

  // Names, versions and notes come from the update feed and are set as text only.
  function renderCorvaleUpdateCards(record, language) {
    record = record || {};
    language = NAMES[language] ? language : 'zh-Hans';
    window.corvaleUpdateInfo = record;
    var msix = !!record.store_managed || !!record.msix;
    document.documentElement.classList.toggle('msix-edition', msix);
    Array.prototype.forEach.call(document.querySelectorAll('[data-msix-help]'), function (element) { element.hidden = !msix; });
    var available = !!record.available && !msix;
    Array.prototype.forEach.call(document.querySelectorAll('[data-update-dot]'), function (element) { element.hidden = !available; });
    Array.prototype.forEach.call(document.querySelectorAll('[data-update-card]'), function (card) {
      var name = card.querySelector('[data-update-app-name]');
      if (name) name.textContent = NAMES[language];
      var box = card.querySelector('[data-update-available]');
      if (!box) return;
      box.hidden = !available;
      var latest = box.querySelector('[data-update-latest]');
      if (latest) latest.textContent = record.latest_version == null ? '' : String(record.latest_version);
      var link = box.querySelector('[data-update-link]');
      if (link) {
        var href = safeLink(record.url);
        if (href) { link.href = href; link.hidden = false; }
        else { link.removeAttribute('href'); link.hidden = true; }
      }
      var list = box.querySelector('[data-update-notes]');
      if (list) {
        list.textContent = '';
        notesFor(record, language).forEach(function (note) {
          var item = document.createElement('li');
          item.textContent = String(note);
          list.appendChild(item);
        });
      }
    });
  }

  // One counter serves both retries: up to 8 while the check has not run, 3 after failures.
  function refreshCorvaleUpdateCards(languageOf) {
    var language = function () { return typeof languageOf === 'function' ? languageOf() : 'zh-Hans'; };
    var path = typeof window.corvalePath === 'function' ? window.corvalePath('/api/update') : '/api/update';
    return fetch(path, { cache: 'no-store' }).then(function (response) {
      if (!response.ok) throw new Error('HTTP ' + response.status);
      return response.json();
    }).then(function (record) {
      renderCorvaleUpdateCards(record, language());
      if (record && record.checked === false && attempts < 8) {
        attempts += 1;
        setTimeout(function () { refreshCorvaleUpdateCards(languageOf); }, 1500);
      }
    }).catch(function () {
      if (attempts < 3) {
        attempts += 1;
        setTimeout(function () { refreshCorvaleUpdateCards(languageOf); }, 1500);
      }
    });
  }

  function copyWebsiteUrl(toast) {
    return window.copyCorvaleText(WEBSITE_URL).catch(function () { return false; }).then(function (copied) {
      toast(copied ? '链接已复制' : '当前浏览器不支持一键复制', !copied);
    });
  }

  // The home page goes to the system share sheet; the operator's cancel there ends it, and any
  // other failure, or no share sheet at all, copies the address instead.
  function shareCorvaleWebsite(language, toast) {
    language = NAMES[language] ? language : 'zh-Hans';
    if (typeof navigator.share !== 'function') return copyWebsiteUrl(toast);
    var shared;
    try { shared = Promise.resolve(navigator.share({ title: NAMES[language], text: DESCRIPTIONS[language], url: WEBSITE_URL })); }
    catch (error) { shared = Promise.reject(error); }
    return shared.catch(function (error) {
      if (!error || error.name !== 'AbortError') return copyWebsiteUrl(toast);
    });
  }

  // `toast` is the console's own: (message, error flag), the message translated there.
  function bindCorvaleUpdateShare(languageOf, toast) {
    Array.prototype.forEach.call(document.querySelectorAll('[data-update-share]'), function (button) {
      button.addEventListener('click', function () { shareCorvaleWebsite(languageOf(), toast); });
    });
  }

  window.renderCorvaleUpdateCards = renderCorvaleUpdateCards;
  window.bindCorvaleUpdateShare = bindCorvaleUpdateShare;
  window.refreshCorvaleUpdateCards = refreshCorvaleUpdateCards;
  window.corvaleUpdateInfo = null;
})();
