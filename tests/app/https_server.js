// https_server.js - a loopback HTTPS server for the end-to-end tests.
//
// Usage: node https_server.js CERT KEY ROOT [ADDRESS [MAX_VERSION [TLS_OPTIONS]]]
// Serves the files in ROOT: /plain/NAME with a Content-Length, /chunked/NAME in the chunked
// coding (pieces of 7777 bytes), /close/NAME and /cut/NAME without a length, ended by the
// TLS close notification or by a bare close of the connection, and /redirect?to=URL
// answers 302 with that Location.
// Listens on ADDRESS (127.0.0.1 when not given; ::1 for IPv6) at a port from 1024 to 32767,
// prints it as one line, and ends when its standard input closes. MAX_VERSION (TLSv1.2) bounds
// the protocol. The server picks the cipher suite, one for each version, so that every client
// gets the same: TLS_AES_256_GCM_SHA384, and TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256 (with
// TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256 for an RSA key). TLS_OPTIONS, a JSON object, adds to
// the server's TLS options (ecdhCurve, ALPNProtocols, requestCert, rejectUnauthorized), with
// "caFile" read as the ca that client certificates are checked against; /client then
// answers with the common name of the client's certificate and whether it was trusted.
'use strict';
const https = require('https');
const fs = require('fs');
const path = require('path');

const [certFile, keyFile, root, address = '127.0.0.1', maxVersion = 'TLSv1.3', extra = '{}'] = process.argv.slice(2);
const tlsOptions = JSON.parse(extra);
if (tlsOptions.caFile) {
  tlsOptions.ca = fs.readFileSync(tlsOptions.caFile);
  delete tlsOptions.caFile;
}

function handle(req, res) {
  res.sendDate = false;  // the response header is compared byte for byte
  const url = new URL(req.url, 'https://test.invalid');
  const match = /^\/(plain|chunked|close|cut)\/([A-Za-z0-9._-]+)$/.exec(url.pathname);
  if (url.pathname === '/client') {
    const peer = req.socket.getPeerCertificate();
    const text = (peer && peer.subject ? peer.subject.CN : 'none') + (req.socket.authorized ? ' trusted' : ' untrusted');
    res.writeHead(200, {'Content-Length': String(text.length)});
    res.end(text);
    return;
  }
  if (url.pathname === '/redirect' && url.searchParams.has('to')) {
    res.writeHead(302, {'Location': url.searchParams.get('to'), 'Content-Length': '0'});
    res.end();
    return;
  }
  let data;
  try {
    data = match ? fs.readFileSync(path.join(root, match[2])) : null;
  } catch (e) {
    data = null;
  }
  if (data === null) {
    res.writeHead(404, {'Content-Length': '0'});
    res.end();
    return;
  }
  if (match[1] === 'plain') {
    res.writeHead(200, {'Content-Type': 'application/octet-stream', 'Content-Length': String(data.length)});
    res.end(data);
    return;
  }
  if (match[1] === 'close' || match[1] === 'cut') {
    const socket = req.socket;
    socket.write('HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n');
    socket.write(data, () => {
      if (match[1] === 'close') {
        socket.end();  // close_notify, then the TCP close
      } else {
        socket.destroy();  // no close_notify: the TCP connection just ends
      }
    });
    return;
  }
  res.writeHead(200, {'Content-Type': 'application/octet-stream'});
  let at = 0;
  (function next() {
    if (at >= data.length) {
      res.end();
      return;
    }
    res.write(data.subarray(at, at + 7777));
    at += 7777;
    setImmediate(next);
  })();
}

const server = https.createServer({
  cert: fs.readFileSync(certFile),
  key: fs.readFileSync(keyFile),
  maxVersion,
  ciphers: 'TLS_AES_256_GCM_SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256',
  honorCipherOrder: true,
  ...tlsOptions,
}, handle);
let tries = 0;
function tryListen() {
  const port = 1024 + Math.floor(Math.random() * (32767 - 1024 + 1));
  server.listen(port, address);
}
server.on('error', (e) => {
  if (e.code === 'EADDRINUSE' && ++tries < 100) {
    tryListen();
    return;
  }
  console.error(e.message);
  process.exit(1);
});
server.on('listening', () => process.stdout.write(server.address().port + '\n'));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
tryListen();
