// Gallery cards of the display page: image and copy in five templates, with the neighbouring
// cards decoded ahead. Runs inside the display page's script scope.
var GALLERY_TEMPLATES = ['full', 'image-left', 'image-right', 'image-top', 'background'];
var mediaNeighborPreloads = {};

function galleryScale(value) { return clamp(value, 60, 180, 100) / 100; }
function gallerySize(base, scale, unit) { return Math.round(base * scale * 1000) / 1000 + unit; }

function preloadMediaNeighbors(page) {
  var images = page && Array.isArray(page.mediaImages) ? page.mediaImages : [];
  var index = page ? Math.floor(Number(page.pageIndex) || 0) : 0;
  var wanted = {};
  [index - 1, index + 1].forEach(function (at) {
    var url = images[at] && images[at].url ? withPath(text(images[at].url)) : '';
    if (url) wanted[url] = true;
  });
  Object.keys(mediaNeighborPreloads).forEach(function (url) {
    if (wanted[url]) return;
    mediaNeighborPreloads[url].src = '';
    delete mediaNeighborPreloads[url];
  });
  Object.keys(wanted).forEach(function (url) {
    if (mediaNeighborPreloads[url]) return;
    var image = new Image();
    image.decoding = 'async';
    image.src = url;
    if (image.decode) image.decode().catch(function () {});
    mediaNeighborPreloads[url] = image;
  });
}

function setMediaImageFailed(failed) {
  mediaStage.classList.toggle('image-failed', failed);
}

function showGalleryCard(page, visible) {
  var card = page.media && typeof page.media === 'object' ? page.media : {};
  mediaStage.dataset.template = GALLERY_TEMPLATES.indexOf(card.template) >= 0 ? card.template : 'full';
  var titleScale = galleryScale(card.titleScale), bodyScale = galleryScale(card.bodyScale);
  var style = mediaStage.style;
  style.setProperty('--media-align', LYRICS_ALIGNS.indexOf(card.textAlign) >= 0 ? card.textAlign : 'center');
  style.setProperty('--media-bg', colourOr(card.bgColor, '#000000'));
  style.setProperty('--media-text', colourOr(card.textColor, '#ffffff'));
  style.setProperty('--media-title-size', 'clamp(' + gallerySize(34, titleScale, 'px') + ', ' +
    gallerySize(5.2, titleScale, 'vw') + ', ' + gallerySize(96, titleScale, 'px') + ')');
  style.setProperty('--media-body-size', 'clamp(' + gallerySize(22, bodyScale, 'px') + ', ' +
    gallerySize(3, bodyScale, 'vw') + ', ' + gallerySize(56, bodyScale, 'px') + ')');
  style.setProperty('--media-title-font-family', text(card.titleFontFamily).trim() || 'var(--font-family)');
  style.setProperty('--media-body-font-family', text(card.bodyFontFamily).trim() || 'var(--font-family)');
  mediaTitle.textContent = text(card.title);
  mediaBody.textContent = text(card.body);
  var url = text(card.url) ? withPath(text(card.url)) : '';
  if (!url) {
    mediaImage.removeAttribute('src');
    setMediaImageFailed(true);
  } else if (mediaImage.getAttribute('src') !== url) {
    setMediaImageFailed(false);
    mediaImage.setAttribute('src', url);
  }
  mediaImage.alt = text(page.songName) || texts()('gallery');
  preloadMediaNeighbors(page);
  mediaStage.classList.toggle('on', visible);
}

function hideGalleryCard() {
  mediaStage.classList.remove('on');
  preloadMediaNeighbors(null);
}

mediaImage.addEventListener('error', function () { if (mediaImage.getAttribute('src')) setMediaImageFailed(true); });
mediaImage.addEventListener('load', function () { setMediaImageFailed(false); });
