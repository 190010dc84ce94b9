(function () {
  'use strict';
  var basePath = __BASE_PATH_JSON__;
  var directHttps = __DIRECT_HTTPS_JSON__;
  var defaultPort = __DEFAULT_PORT__;
  window.CORVALE_BASE_PATH = basePath || '';
  window.CORVALE_DEFAULT_PORT = defaultPort;

  // A password handed in the address ("key") must not stay in the address bar or the history.
  try {
    var query = window.location.search.slice(1);
    var kept = query.split('&').filter(function (part) { return part && part.split('=')[0] !== 'key'; });
    if (kept.length !== query.split('&').filter(Boolean).length && window.history && window.history.replaceState) {
      window.history.replaceState(window.history.state, '',
        window.location.pathname + (kept.length ? '?' + kept.join('&') : '') + window.location.hash);
    }
  } catch (error) {
    // An address that cannot be replaced stays as it is.
  }

  // A site path gets the prefix once; other values pass unchanged.
  function corvalePath(value) {
    var path = value == null ? '' : String(value);
    var base = window.CORVALE_BASE_PATH;
    if (!base || path.charAt(0) !== '/' || path.slice(0, 2) === '//') return path;
    if (path === base || path.indexOf(base + '/') === 0) return path;
    return base + path;
  }

  function corvaleRoute(route) {
    return window.location.pathname === corvalePath(route);
  }

  function corvaleNetworkUrl(network, route) {
    var path = corvalePath(route);
    var ip = network && network.ip != null ? String(network.ip).trim() : '';
    if (!network || !network.lan || !ip) return window.location.origin + path;
    var host = ip.indexOf(':') >= 0 && ip.charAt(0) !== '[' ? '[' + ip + ']' : ip;
    var port = Number(network.port) || window.CORVALE_DEFAULT_PORT;
    return (directHttps ? 'https:' : 'http:') + '//' + host + ':' + port + path;
  }

  // Behind an HTTPS reverse proxy the proxy's own address is the one to share.
  function corvaleShareUrl(network, route) {
    if (window.location.protocol === 'https:' && !directHttps) return window.location.origin + corvalePath(route);
    return corvaleNetworkUrl(network, route);
  }

  function corvaleDisplayUrls(network) {
    var local = window.location.origin + corvalePath('/display');
    var copy = corvaleShareUrl(network, '/display');
    return { local: local, copy: copy, lan: network && network.lan && copy !== local ? copy : '' };
  }

  // The page's own address on the given port (or the default one); behind an HTTPS reverse proxy
  // the proxy's address stays, as the browser reaches the proxy and not the server's port.
  function corvaleAddressOnPort(port) {
    if (window.location.protocol === 'https:' && !directHttps) return window.location.href;
    var url = new URL(window.location.href);
    url.port = String(Number(port) || window.CORVALE_DEFAULT_PORT);
    return url.href;
  }

  window.corvalePath = corvalePath;
  window.corvaleAddressOnPort = corvaleAddressOnPort;
  window.corvaleRoute = corvaleRoute;
  window.corvaleNetworkUrl = corvaleNetworkUrl;
  window.corvaleShareUrl = corvaleShareUrl;
  window.corvaleDisplayUrls = corvaleDisplayUrls;
})();
