function revealInstalledFontOptions(select) {
  if (!select || !select.querySelectorAll || typeof FontFace === 'undefined' || !document.fonts) return Promise.resolve();
  var options = Array.prototype.slice.call(select.querySelectorAll('option[data-system-fonts]'));
  return Promise.all(options.map(function (option) {
    var families = String(option.getAttribute('data-system-fonts') || '').split('|').filter(Boolean);
    var tryFamily = function (index) {
      if (index >= families.length) return Promise.resolve(false);
      var face;
      try {
        face = new FontFace('__local_font_probe__', 'local("' + families[index].replace(/"/g, '') + '")');
      } catch (error) {
        return tryFamily(index + 1);
      }
      return face.load().then(function () {
        option.hidden = false;
        option.disabled = false;
        return true;
      }, function () { return tryFamily(index + 1); });
    };
    return tryFamily(0);
  }));
}
