(function () {
  'use strict';
  if (typeof window.mountNewcomerRowEditor === 'function') return;
  var DEFAULT_MAX = 4000;
  var SVG_NS = 'http://www.w3.org/2000/svg';
  var TRASH_PATH = 'M4 7h16M9 7V4h6v3m3 0-1 13H7L6 7m4 4v5m4-5v5';

  function cleanNames(text) {
    return String(text == null ? '' : text).replace(/\r/g, '').split('\n')
      .map(function (line) { return line.trim(); })
      .filter(function (line) { return line !== ''; });
  }

  function duplicateKey(name) {
    var text = String(name);
    try { text = text.normalize('NFKC'); } catch (error) { /* keeps the text as typed */ }
    return text.toLocaleLowerCase();
  }

  function trashIcon() {
    var svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', 'currentColor');
    svg.setAttribute('stroke-width', '1.7');
    svg.setAttribute('stroke-linecap', 'round');
    svg.setAttribute('stroke-linejoin', 'round');
    var path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', TRASH_PATH);
    svg.appendChild(path);
    return svg;
  }

  function joinTitles(first, second) {
    return [first, second].filter(function (part) { return part; }).join(' · ');
  }

  window.mountNewcomerRowEditor = function (textarea, options) {
    var opts = Object.assign({}, options || {});
    var limit = Number(opts.maxLength);
    var maxLength = isFinite(limit) && limit > 0 ? Math.max(1, Math.floor(limit)) : DEFAULT_MAX;
    var rows = [];
    var disabled = false;

    var root = document.createElement('div');
    root.className = 'newcomer-row-editor' + (opts.className ? ' ' + opts.className : '');
    var addPart = document.createElement('div');
    addPart.className = 'newcomer-row-add';
    var entry = document.createElement('textarea');
    entry.rows = 1;
    entry.maxLength = maxLength;
    entry.setAttribute('autocomplete', 'off');
    var addButton = document.createElement('button');
    addButton.type = 'button';
    addButton.textContent = '＋';
    addPart.appendChild(entry);
    addPart.appendChild(addButton);
    var list = document.createElement('div');
    list.className = 'newcomer-row-list';
    root.appendChild(addPart);
    root.appendChild(list);
    textarea.hidden = true;
    textarea.parentNode.insertBefore(root, textarea);

    function applyLabels() {
      entry.placeholder = opts.placeholder || '';
      entry.setAttribute('aria-label', opts.placeholder || '');
      addButton.title = opts.addTitle || '';
      addButton.setAttribute('aria-label', opts.addTitle || '');
    }

    function commit() {
      var text = rows.filter(function (name) { return name.trim() !== ''; }).join('\n');
      textarea.value = text;
      if (typeof opts.onChange === 'function') opts.onChange(text);
    }

    function focusEntry() { entry.focus(); }

    function buildRow(index) {
      var row = document.createElement('div');
      row.className = 'newcomer-row';
      var number = document.createElement('span');
      number.textContent = String(rows.length - index);
      var field = document.createElement('input');
      field.type = 'text';
      field.maxLength = maxLength;
      field.setAttribute('autocomplete', 'off');
      field.value = rows[index];
      field.disabled = disabled;
      field.setAttribute('aria-label', (opts.rowLabel || '') + ' ' + (rows.length - index));
      var remove = document.createElement('button');
      remove.type = 'button';
      remove.disabled = disabled;
      var title = joinTitles(opts.deleteTitle, opts.clearAllTitle);
      remove.title = title;
      remove.setAttribute('aria-label', title);
      remove.appendChild(trashIcon());
      field.addEventListener('input', function () {
        var at = Array.prototype.indexOf.call(list.children, row);
        if (at < 0) return;
        rows[at] = field.value.replace(/[\r\n]+/g, ' ');
        if (rows[at] !== field.value) field.value = rows[at];
        commit();
      });
      field.addEventListener('blur', function () {
        var at = Array.prototype.indexOf.call(list.children, row);
        if (at < 0 || field.value.trim() !== '') return;
        rows.splice(at, 1);
        commit();
        rebuild();
      });
      field.addEventListener('keydown', function (event) {
        if (event.key !== 'Enter' || event.isComposing) return;
        event.preventDefault();
        field.blur();
        focusEntry();
      });
      remove.addEventListener('click', function (event) {
        var at = Array.prototype.indexOf.call(list.children, row);
        if (event.shiftKey) rows = [];
        else if (at >= 0) rows.splice(at, 1);
        commit();
        rebuild();
        focusEntry();
      });
      row.appendChild(number);
      row.appendChild(field);
      row.appendChild(remove);
      return row;
    }

    function rebuild() {
      list.textContent = '';
      if (!rows.length) {
        var empty = document.createElement('div');
        empty.className = 'newcomer-row-empty';
        empty.textContent = opts.emptyText || '';
        list.appendChild(empty);
        return;
      }
      for (var i = 0; i < rows.length; i += 1) list.appendChild(buildRow(i));
    }

    function render(text) {
      rows = cleanNames(text === undefined ? textarea.value : text);
      textarea.value = rows.join('\n');
      rebuild();
    }

    function add() {
      var names = cleanNames(entry.value);
      if (!names.length) { focusEntry(); return; }
      var seen = {};
      rows.forEach(function (name) { seen[duplicateKey(name)] = true; });
      var reported = {};
      var duplicates = [];
      names.forEach(function (name) {
        var key = duplicateKey(name);
        if (seen[key] && !reported[key]) { reported[key] = true; duplicates.push(name); }
        seen[key] = true;
      });
      rows = names.concat(rows);
      entry.value = '';
      commit();
      rebuild();
      if (duplicates.length && typeof opts.onDuplicate === 'function') opts.onDuplicate(duplicates);
      list.scrollTop = 0;
      focusEntry();
    }

    addButton.addEventListener('click', add);
    entry.addEventListener('keydown', function (event) {
      if (event.key !== 'Enter' || event.shiftKey || event.isComposing) return;
      event.preventDefault();
      add();
    });

    applyLabels();
    render();

    return {
      render: render,
      focus: focusEntry,
      containsFocus: function () { return root.contains(document.activeElement); },
      setDisabled: function (flag) {
        disabled = !!flag;
        entry.disabled = disabled;
        addButton.disabled = disabled;
        Array.prototype.forEach.call(list.querySelectorAll('input, button'), function (control) {
          control.disabled = disabled;
        });
      },
      setLabels: function (labels) {
        Object.assign(opts, labels || {});
        applyLabels();
        rebuild();
      }
    };
  };
})();
