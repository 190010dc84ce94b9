// The page's own menu (reload, fullscreen, close), which OBS keeps to itself.
document.addEventListener('contextmenu', function (event) {
  event.preventDefault();
  if (insideObs()) return;
  menu.classList.add('open');
  var x = Math.min(event.clientX, window.innerWidth - menu.offsetWidth);
  var y = Math.min(event.clientY, window.innerHeight - menu.offsetHeight);
  menu.style.left = Math.max(0, x) + 'px';
  menu.style.top = Math.max(0, y) + 'px';
});
document.addEventListener('click', function (event) {
  var item = event.target.closest ? event.target.closest('.disp-menu-item') : null;
  menu.classList.remove('open');
  if (!item) return;
  var action = item.dataset.action;
  if (action === 'reload') location.reload();
  else if (action === 'fullscreen') {
    try {
      var done = document.fullscreenElement ? document.exitFullscreen() : root.requestFullscreen();
      if (done && done.catch) done.catch(function () {});
    } catch (error) { /* the browser refused */ }
  } else if (action === 'close') window.close();
});
