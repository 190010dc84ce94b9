'use strict';
// Stores nothing: navigations to the start page go to the network past the HTTP cache, and
// only a failed fetch or a server error shows the offline page.
var TEXT = __PWA_TEXT__;
var LANG = __PWA_LANG__;
var ENTRY = new URL(__PWA_ENTRY__, self.location.origin);

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, function (c) {
    return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
  });
}

function offlinePage() {
  var html = '<!doctype html><html lang="' + escapeHtml(LANG) + '"><head><meta charset="utf-8">' +
    '<meta name="viewport" content="width=device-width,initial-scale=1">' +
    '<meta name="theme-color" content="#171b21"><title>' + TEXT.name + '</title><style>' +
    'body{margin:0;padding:24px;background:#171b21;color:#eee;font:16px/1.6 system-ui,sans-serif}' +
    'main{max-width:360px;margin:15vh auto}h1{font-size:24px}' +
    'a{display:block;padding:12px;border-radius:8px;background:#285b84;color:#fff;text-align:center;text-decoration:none}' +
    '</style></head><body><main><h1>' + TEXT.name + '</h1><p>' + TEXT.offline + '</p>' +
    '<a id="retry" href="' + escapeHtml(ENTRY.pathname) + '">' + TEXT.retry + '</a></main><script>' +
    'var link=document.getElementById("retry");link.href=link.getAttribute("href")+location.hash;' +
    'link.addEventListener("click",function(event){event.preventDefault();' +
    'history.replaceState(null,"",link.getAttribute("href"));location.reload();});' +
    '</script></body></html>';
  return new Response(html, {
    status: 503,
    headers: { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' }
  });
}

self.addEventListener('install', function () { self.skipWaiting(); });
self.addEventListener('activate', function (event) { event.waitUntil(self.clients.claim()); });

self.addEventListener('fetch', function (event) {
  var request = event.request;
  if (request.method !== 'GET' || request.mode !== 'navigate') return;
  var url = new URL(request.url);
  if (url.origin !== ENTRY.origin || url.pathname !== ENTRY.pathname) return;
  event.respondWith(fetch(request, { cache: 'no-store' }).then(function (response) {
    return response.status >= 500 ? offlinePage() : response;
  }, offlinePage));
});
