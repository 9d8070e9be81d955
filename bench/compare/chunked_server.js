// chunked_server.js - serves the files of one folder in the chunked transfer coding: chunks of
// 16 KiB, no Content-Length, the connection closed after the last chunk; over TLS when given
// a key and a certificate.
// Usage: node chunked_server.js PORT FOLDER [KEY CERTIFICATE]
'use strict';
const fs = require('fs');
const net = require('net');
const path = require('path');
const tls = require('tls');

const CHUNK = 16 * 1024;
const BLOCK = 64 * CHUNK; // read from the file this much at a time, framed and written as one

const port = Number(process.argv[2]);
const root = path.resolve(process.argv[3] || '.');
if (!Number.isInteger(port) || port < 1024 || port > 32767) {
  console.error('usage: node chunked_server.js PORT FOLDER [KEY CERTIFICATE] (port from 1024 to 32767)');
  process.exit(2);
}

function respond(socket, status, text) {
  socket.end(`HTTP/1.1 ${status}\r\nContent-Length: ${text.length}\r\nConnection: close\r\n\r\n${text}`);
}

// Frames one block read from the file as 16 KiB chunks.
function frame(block) {
  const parts = [];
  for (let at = 0; at < block.length; at += CHUNK) {
    const piece = block.subarray(at, Math.min(at + CHUNK, block.length));
    parts.push(Buffer.from(piece.length.toString(16) + '\r\n'), piece, Buffer.from('\r\n'));
  }
  return Buffer.concat(parts);
}

function sendFile(socket, file) {
  socket.write('HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n' +
               'Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n');
  const stream = fs.createReadStream(file, { highWaterMark: BLOCK });
  stream.on('data', (block) => {
    if (!socket.write(frame(block))) {
      stream.pause();
      socket.once('drain', () => stream.resume());
    }
  });
  stream.on('end', () => socket.end('0\r\n\r\n'));
  stream.on('error', () => socket.destroy());
  socket.on('close', () => stream.destroy());
}

function serve(socket) {
  socket.setNoDelay(true);
  let head = '';
  const onData = (bytes) => {
    head += bytes.toString('latin1');
    const end = head.indexOf('\r\n\r\n');
    if (end < 0) {
      if (head.length > 65536) socket.destroy();
      return;
    }
    socket.removeListener('data', onData);
    const match = /^GET (\/[^ ?#]*)\S* HTTP\/1\.[01]\r\n/.exec(head);
    if (!match) return respond(socket, '400 Bad Request', 'bad request\n');
    const name = decodeURIComponent(match[1]);
    const file = path.join(root, name);
    if (!file.startsWith(root + path.sep)) return respond(socket, '404 Not Found', 'not found\n');
    fs.stat(file, (error, stats) => {
      if (error || !stats.isFile()) return respond(socket, '404 Not Found', 'not found\n');
      sendFile(socket, file);
    });
  };
  socket.on('data', onData);
  socket.on('error', () => socket.destroy());
}

const [keyFile, certificateFile] = process.argv.slice(4);
const server = keyFile
  ? tls.createServer({ key: fs.readFileSync(keyFile), cert: fs.readFileSync(certificateFile) }, serve)
  : net.createServer(serve);
server.listen(port, '127.0.0.1');
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
