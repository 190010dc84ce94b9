(function () {
  'use strict';
  window.corvaleUploadFile = function (options) {
    options = options || {};
    return new Promise(function (resolve, reject) {
      var request = new XMLHttpRequest();
      request.open('POST', options.url, true);
      var headers = options.headers || {};
      Object.keys(headers).forEach(function (name) { request.setRequestHeader(name, headers[name]); });
      request.upload.onprogress = function (event) {
        if (!event.lengthComputable || !event.total || typeof options.onProgress !== 'function') return;
        options.onProgress(Math.min(100, Math.round(event.loaded * 100 / event.total)));
      };
      request.upload.onload = function () {
        if (typeof options.onProcessing === 'function') options.onProcessing();
      };
      request.onload = function () {
        var data = {};
        try { data = JSON.parse(request.responseText || '{}'); } catch (error) { data = {}; }
        resolve({ ok: request.status >= 200 && request.status < 300, status: request.status, data: data });
      };
      request.onerror = function () { reject(new Error('HTTP 0')); };
      request.onabort = function () { reject(new Error('Upload cancelled')); };
      if (typeof options.onProgress === 'function') options.onProgress(0);
      request.send(options.file);
    });
  };

  function headerFileName(header) {
    var text = String(header || '');
    var extended = /filename\*\s*=\s*UTF-8''([^;]+)/i.exec(text);
    var plain = /filename\s*=\s*"?([^";]+)"?/i.exec(text);
    var raw = extended ? extended[1] : (plain ? plain[1] : '');
    if (!raw) return '';
    try { return decodeURIComponent(raw.trim()); } catch (error) { return ''; }
  }

  window.corvaleDownloadFile = function (options) {
    options = options || {};
    return fetch(options.url, options.fetchOptions || {}).then(function (response) {
      if (!response.ok) return window.CorvaleSession.read(response, options.error);
      var name = options.filename || headerFileName(response.headers.get('Content-Disposition')) ||
        options.fallback || 'download';
      return response.blob().then(function (blob) {
        window.corvaleSaveBlob(blob, name);
        return name;
      });
    });
  };

  // Hands a blob to the browser as a download under the given file name.
  window.corvaleSaveBlob = function (blob, name) {
    var url = URL.createObjectURL(blob);
    var link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    // The browser may still be reading the address when the click returns.
    setTimeout(function () { URL.revokeObjectURL(url); }, 0);
  };
})();
