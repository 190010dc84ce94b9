// The page's language and the language of each Bible version it shows.
var ENGLISH_CODES = ['kjv', 'nkjv', 'esv', 'niv', 'nlt', 'nasb', 'bsb', 'web', 'asv', 'rsv', 'nrsv', 'csb', 'hcsb', 'ylt',
  'darby', 'amp', 'msg', 'net', 'leb', 'lsb', 'cev', 'gnt'];

function texts() {
  var language = root.lang;
  var catalog = language === 'zh-Hans' ? null : DISPLAY_I18N[language];
  return function (key, index) {
    var value = catalog && catalog[key];
    if (value != null && index != null) value = value[index];
    if (value == null) { value = DISPLAY_SIMPLIFIED[key]; if (index != null) value = value[index]; }
    return value;
  };
}
// The mark before a chorus's first line, in the page's language.
function displayChorusLabel() { return texts()('chorus'); }
function applyDisplayLanguage(version) {
  if (version) lastDisplayVersion = version;
  root.lang = window.resolveCorvaleUiLanguage(displayUiMode);
  var t = texts();
  document.getElementById('mediaImageError').textContent = t('imageUnavailable');
  var titles = t('titles');
  var title = slot === 'default' || slot === 'alternate' ? t('titles', slot) : null;
  document.title = title || t('menu', 0);
  var items = menu.querySelectorAll('.disp-menu-item');
  for (var i = 0; i < items.length; i++) items[i].textContent = t('menu', i + 1);
  var chorus = document.querySelectorAll('.chorus-label');
  for (var j = 0; j < chorus.length; j++) chorus[j].textContent = displayChorusLabel();
  return titles;
}
function languageForDisplayVersion(code) {
  var tag = text(displayVersionLang[code]).toLowerCase().replace(/_/g, '-');
  var hint = text(code).toLowerCase().replace(/_/g, '-');
  if (tag.indexOf('en') === 0 || ENGLISH_CODES.indexOf(hint) >= 0 || hint.indexOf('en-') === 0) return 'en';
  if (tag.indexOf('hant') >= 0 || tag === 'zh-tw' || tag === 'zh-hk' || tag === 'zh-mo') return 'zh-Hant';
  var traditional = ['chiun', 'hant', 'trad', 'zh-tw', 'zh-hk', 'zht'];
  for (var i = 0; i < traditional.length; i++) if (hint.indexOf(traditional[i]) >= 0) return 'zh-Hant';
  return 'zh-Hans';
}
function automaticFont(value) { return !value || value === DEFAULT_FONT_MARKER; }
