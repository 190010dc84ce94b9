// The scripture favourites beside the lyrics console: the favourites of the store, a filter,
// a click projects the entry, and the entry on air is marked.
(function () {
  'use strict';
  var favorites = [];
  var storeRevision = null;
  var liveIds = [];
  var loading = null;

  function panel() { return document.getElementById('favoritesSidebar'); }
  function entryIds(entry) {
    if (!entry || entry.type === 'divider' || entry._is_divider === true) return [];
    if (Array.isArray(entry._fav_ids) && entry._fav_ids.length) return entry._fav_ids.map(Number);
    return entry.id != null ? [Number(entry.id)] : [];
  }
  function sameIds(a, b) {
    if (!a.length || a.length !== b.length) return false;
    var set = new Set(a);
    return b.every(function (id) { return set.has(Number(id)); });
  }

  function render() {
    var box = document.getElementById('favoritesList');
    if (!box) return;
    var needle = document.getElementById('favoritesFilter').value.trim().toLowerCase();
    box.textContent = '';
    favorites.forEach(function (entry, index) {
      var ids = entryIds(entry);
      var ref = String(entry.ref || ''), text = String(entry.text || '');
      if (!ids.length) {
        if (needle) return;
        var divider = document.createElement('div');
        divider.className = 'fav-row fav-divider';
        divider.textContent = String(entry.name || entry.title || '———');
        box.appendChild(divider);
        return;
      }
      if (!favoriteFilterMatches(entry, needle)) return;
      var row = document.createElement('button');
      row.type = 'button';
      row.className = 'fav-row' + (sameIds(ids, liveIds) ? ' live' : '');
      row.setAttribute('data-fav-index', String(index));
      var head = document.createElement('span');
      head.className = 'fav-ref';
      head.textContent = ref;
      var body = document.createElement('span');
      body.className = 'fav-text';
      body.textContent = text;
      row.appendChild(head);
      row.appendChild(body);
      box.appendChild(row);
    });
  }

  function load() {
    if (loading) return loading;
    loading = api('/api/store').then(function (store) {
      favorites = Array.isArray(store.favorites) ? store.favorites : [];
      storeRevision = Number(store.revision) || 0;
      render();
    }).catch(function () { /* the sidebar stays as it was */ }).then(function () { loading = null; });
    return loading;
  }

  function project(index) {
    var ids = entryIds(favorites[index]);
    if (!ids.length) return Promise.resolve();
    return post('/api/show', { ids: ids, source: 'favorite' }).catch(function (error) { toast(errorText(error), true); });
  }

  function bind() {
    var filter = document.getElementById('favoritesFilter');
    filter.addEventListener('input', render);
    document.getElementById('favoritesList').addEventListener('click', function (event) {
      var row = event.target.closest('.fav-row[data-fav-index]');
      if (row) project(Number(row.getAttribute('data-fav-index')));
    });
  }

  var bound = false;
  window.scriptureFavoritesSidebar = {
    preload: function () {
      if (!bound) { bind(); bound = true; }
      return load();
    },
    sync: function (snapshot) {
      var verse = snapshot && snapshot.mode === 'verse' && !snapshot.black ? snapshot.verse : null;
      liveIds = verse ? (Array.isArray(verse.ids) && verse.ids.length ? verse.ids.map(Number) : [Number(verse.id)]) : [];
      var revision = Number(snapshot && snapshot.storeRev) || 0;
      if (storeRevision !== null && revision !== storeRevision) load(); else render();
    },
    toggle: function () {
      var open = panel().classList.toggle('open');
      if (open) document.getElementById('favoritesFilter').focus();
      else if (panel().contains(document.activeElement)) document.activeElement.blur();
    },
    isOpen: function () { return panel().classList.contains('open'); }
  };
})();
