(function () {
  'use strict';
  var CLOSE_MS = 90;
  var EDGE = 6;
  var open = null;

  window.bindCorvaleContextSubmenu = function (parent, submenu) {
    if (!parent || !submenu) return null;
    var home = submenu.parentNode;
    var timer = 0;
    var controller = { parent: parent, submenu: submenu, close: close };
    function cancel() {
      if (timer) clearTimeout(timer);
      timer = 0;
    }
    function close() {
      cancel();
      submenu.style.display = 'none';
      if (parent.isConnected && home) home.appendChild(submenu);
      else submenu.remove();
      if (open === controller) open = null;
    }
    function place() {
      var rect = parent.getBoundingClientRect();
      var width = submenu.offsetWidth;
      var height = submenu.offsetHeight;
      var left = rect.right + 2;
      if (left + width > window.innerWidth - EDGE) left = Math.max(EDGE, rect.left - 2 - width);
      var top = Math.max(EDGE, Math.min(rect.top, window.innerHeight - EDGE - height));
      submenu.style.left = left + 'px';
      submenu.style.top = top + 'px';
    }
    parent.addEventListener('pointerenter', function () {
      cancel();
      if (open && open !== controller) open.close();
      open = controller;
      document.body.appendChild(submenu);
      submenu.style.position = 'fixed';
      submenu.style.display = 'block';
      place();
    });
    function leave(event) {
      var next = event.relatedTarget;
      if (next && (parent.contains(next) || submenu.contains(next))) return;
      cancel();
      timer = setTimeout(close, CLOSE_MS);
    }
    parent.addEventListener('pointerleave', leave);
    submenu.addEventListener('pointerleave', leave);
    submenu.addEventListener('pointerenter', cancel);
    return controller;
  };
  // Every console menu opens at the pointer through this: it turns to the other side of the
  // pointer where it would cross the right or bottom edge, stays inside the window, and scrolls
  // when it is taller than the window. The menu must already be shown so that it can be measured.
  window.placeCorvaleContextMenu = function (menu, x, y) {
    menu.style.maxHeight = '';
    menu.style.overflowY = '';
    var room = window.innerHeight - 2 * EDGE;
    if (menu.offsetHeight > room) {
      menu.style.overflowY = 'auto';
      menu.style.maxHeight = room + 'px';
      // A maximum height may leave out the padding and border: take off what still sticks out.
      menu.style.maxHeight = Math.max(0, 2 * room - menu.offsetHeight) + 'px';
    }
    var width = menu.offsetWidth;
    var height = menu.offsetHeight;
    var left = x + width > window.innerWidth - EDGE ? x - width : x;
    var top = y + height > window.innerHeight - EDGE ? y - height : y;
    menu.style.left = Math.max(EDGE, Math.min(left, window.innerWidth - EDGE - width)) + 'px';
    menu.style.top = Math.max(EDGE, Math.min(top, window.innerHeight - EDGE - height)) + 'px';
  };
  window.closeCorvaleContextSubmenus = function () { if (open) open.close(); };
  window.corvaleContextSubmenuContains = function (node) { return !!open && !!node && open.submenu.contains(node); };
  window.corvaleOrderMenuItems = function (handlers, disabled) {
    handlers = handlers || {};
    disabled = disabled || {};
    return [['first', '⤒', '置顶'], ['last', '⤓', '置底'], ['previous', '↑', '上移'], ['next', '↓', '下移']]
      .map(function (row) {
        return { key: row[0], icon: row[1], label: row[2], action: handlers[row[0]],
                 disabled: disabled === true ? true : disabled[row[0]] === true };
      });
  };
})();
