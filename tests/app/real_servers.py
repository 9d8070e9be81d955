#!/usr/bin/env python3
"""Downloads with the built quorp binary from real web servers started on loopback.

Usage: real_servers.py QUORP_BINARY python|nginx|node|apache

Each case checks the console output byte for byte around the response header (which the
server writes), the request exactly, and the saved file against the server's own file.
Exits 0 when every case passed, 1 on a failure, 77 when the server program is missing.
"""

import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
AGENT = "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)"
NODE_CHUNKED = r"""
const http = require('http');
const fs = require('fs');
const data = fs.readFileSync(process.argv[2]);
http.createServer((req, res) => {
  // No length: node frames the body in chunks of the sizes written.
  res.writeHead(200, {'Content-Type': 'application/octet-stream'});
  let at = 0;
  (function next() {
    if (at >= data.length) { res.end(); return; }
    res.write(data.subarray(at, at + 7777));
    at += 7777;
    setImmediate(next);
  })();
}).listen(+process.argv[3], '127.0.0.1');
"""

failures = []


def request(target, port, extra=b""):
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAccept: */*\r\nUser-Agent: %s\r\n"
            "Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: close\r\n"
            % (target, port, AGENT)).encode() + extra + b"\r\n"


def turn_prefix(port, target, resolves=True, extra=b""):
    text = b"Resolving hostname 127.0.0.1\r\n" if resolves else b""
    text += b"Connecting to 127.0.0.1 (127.0.0.1:%d)\r\n\r\n[Request]\r\n" % port
    return text + request(target, port, extra) + b"[Response]\r\n"


def check(name, condition, detail=""):
    if condition:
        print("ok   %s" % name)
    else:
        print("FAIL %s %s" % (name, detail))
        failures.append(name)


def run_quorp(binary, args, cwd, env=None):
    done = subprocess.run([binary] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, timeout=120, env=env)
    return done.returncode, done.stdout


def split_turn(out, prefix):
    """The response header of a turn that begins out, and what follows it."""
    if not out.startswith(prefix):
        return None, out
    rest = out[len(prefix):]
    end = rest.find(b"\r\n\r\n")
    if end < 0:
        return None, out
    return rest[:end + 4], rest[end + 4:]


def free_port(rng):
    while True:
        port = rng.randint(1024, 32767)
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue


def wait_listening(port, process, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        with socket.socket() as probe:
            probe.settimeout(0.2)
            if probe.connect_ex(("127.0.0.1", port)) == 0:
                return True
        time.sleep(0.05)
    return False


def start_server(command_for_port, rng, **popen):
    """Starts a server on an explicit port, trying another when the port is taken."""
    for _ in range(10):
        port = free_port(rng)
        process = subprocess.Popen(command_for_port(port), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **popen)
        if wait_listening(port, process):
            return process, port
        stop(process)
    raise RuntimeError("the server did not start")


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)


def make_site(root):
    files = os.path.join(root, "site", "files")
    os.makedirs(files)
    contents = {
        "hello.txt": b"Hello from the loopback server.\r\nLine two\nno end",
        "binary.bin": bytes(random.Random(7).getrandbits(8) for _ in range(300000)) + bytes(range(256)),
        "index.html": b"<html><body>the index</body></html>\n",
        # Sent percent-encoded: a space or a raw byte above 0x7F in a target gets a 400.
        "with space \u00e9.txt": b"a name that needs encoding\n",
    }
    for name, data in contents.items():
        with open(os.path.join(files, name).encode(), "wb") as f:
            f.write(data)
    return os.path.join(root, "site"), contents


def check_download(name, binary, port, target, out_dir, expect_name, expect_data, header_has=b"", sent=None):
    """sent: the request target when it differs from target, the URL's."""
    status, out = run_quorp(binary, ["http://127.0.0.1:%d%s" % (port, target)], out_dir)
    check(name + ": exit status 0", status == 0, "(status %d)" % status)
    header, rest = split_turn(out, turn_prefix(port, sent or target))
    check(name + ": request and progress lines", header is not None, repr(out[:600]))
    if header is None:
        return
    check(name + ": 200 response", header.startswith((b"HTTP/1.1 200 ", b"HTTP/1.0 200 ")), repr(header))
    check(name + ": header field", header_has in header, repr(header))
    check(name + ": saving line ends the output", rest == b"[Saving file as %s]\r\n" % expect_name.encode(),
          repr(rest))
    path = os.path.join(out_dir, expect_name).encode()
    saved = open(path, "rb").read() if os.path.exists(path) else None
    check(name + ": saved file equals the source", saved == expect_data,
          "(%s bytes)" % (None if saved is None else len(saved)))


def check_encoded_name(server, binary, port, work, contents):
    """A name with a space and a raw UTF-8 byte pair: sent encoded, saved under its own bytes."""
    name = "with space \u00e9.txt"
    check_download(server + " encoded name", binary, port, "/files/" + name, tempfile.mkdtemp(dir=work), name,
                   contents[name], sent="/files/with%20space%20%C3%A9.txt")


def check_directory_redirect(name, binary, port, out_dir, index):
    """A directory without its slash is redirected to it; the file is named after the URL."""
    status, out = run_quorp(binary, ["http://127.0.0.1:%d/files" % port], out_dir)
    check(name + ": exit status 0", status == 0, "(status %d)" % status)
    first, rest = split_turn(out, turn_prefix(port, "/files"))
    check(name + ": first turn", first is not None and first.split(b" ")[1] == b"301", repr(out[:600]))
    if first is None:
        return
    second, rest = split_turn(rest, turn_prefix(port, "/files/", resolves=False))
    check(name + ": second turn", second is not None and b" 200 " in second.split(b"\r\n")[0], repr(rest[:600]))
    check(name + ": saving line", rest == b"[Saving file as files]\r\n", repr(rest))
    path = os.path.join(out_dir, "files")
    saved = open(path, "rb").read() if os.path.exists(path) else b""
    if index is not None:
        check(name + ": saved index", saved == index, repr(saved[:200]))
    else:
        check(name + ": saved listing", b"hello.txt" in saved, repr(saved[:200]))


def keeps_attributes(folder):
    probe = os.path.join(folder, "probe")
    open(probe, "wb").close()
    try:
        os.setxattr(probe, "user.quorp.validator", b"x")
        return True
    except OSError:
        return False
    finally:
        os.remove(probe)


def check_resume(name, binary, port, work, data, part, validator=None, status=b"206", rest=None):
    """--continue:on with the first part bytes of data as binary.bin.part; validator is kept
    with the part and goes back as If-Range."""
    out_dir = tempfile.mkdtemp(dir=work)
    if validator is not None and not keeps_attributes(out_dir):
        print("skip %s: no extended attributes in %s" % (name, out_dir))
        return
    part_path = os.path.join(out_dir, "binary.bin.part")
    with open(part_path, "wb") as f:
        f.write(data[:part])
    extra = b"Range: bytes=%d-\r\n" % part
    if validator is not None:
        os.setxattr(part_path, "user.quorp.validator", validator)
        extra += b"If-Range: " + validator + b"\r\n"
    target = "/files/binary.bin"
    status_code, out = run_quorp(binary, ["--continue:on", "http://127.0.0.1:%d%s" % (port, target)], out_dir)
    check(name + ": exit status 0", status_code == 0, "(status %d)" % status_code)
    header, rest_out = split_turn(out, turn_prefix(port, target, extra=extra))
    check(name + ": request with the range", header is not None, repr(out[:700]))
    if header is None:
        return
    check(name + ": status " + status.decode(), header.split(b" ")[1] == status, repr(header))
    if status == b"206":
        check(name + ": content range", b"Content-Range: bytes %d-%d/%d\r\n" % (part, len(data) - 1, len(data))
              in header, repr(header))
    check(name + ": saving line ends the output", rest_out == b"[Saving file as binary.bin]\r\n", repr(rest_out))
    saved = open(os.path.join(out_dir, "binary.bin"), "rb").read() if os.path.exists(
        os.path.join(out_dir, "binary.bin")) else None
    check(name + ": saved file equals the source", saved == data,
          "(%s bytes)" % (None if saved is None else len(saved)))
    check(name + ": no part left", not os.path.exists(part_path))


def check_changed_between_runs(binary, port, work, site):
    """A part kept with the ETag of one version of the file; the file then changes on the
    server (a new ETag), and --continue:on must get the new version whole, joined to nothing."""
    name = "nginx file changed between runs"
    target = "/files/changing.bin"
    source = os.path.join(site, "files", "changing.bin")
    old = bytes(random.Random(11).getrandbits(8) for _ in range(250000))
    with open(source, "wb") as f:
        f.write(old)
    first = etag_of(port, target)
    out_dir = tempfile.mkdtemp(dir=work)
    if first is None or not keeps_attributes(out_dir):
        print("skip %s: no ETag or no extended attributes in %s" % (name, out_dir))
        return
    part_path = os.path.join(out_dir, "changing.bin.part")
    with open(part_path, "wb") as f:
        f.write(old[:100000])
    os.setxattr(part_path, "user.quorp.validator", first.encode())
    new = bytes(random.Random(12).getrandbits(8) for _ in range(260000))
    with open(source, "wb") as f:
        f.write(new)
    stat = os.stat(source)
    os.utime(source, (stat.st_atime + 10, stat.st_mtime + 10))  # nginx's ETag is the time and the size
    second = etag_of(port, target)
    check(name + ": the ETag changed", second is not None and second != first, "%r %r" % (first, second))
    extra = b"Range: bytes=100000-\r\nIf-Range: " + first.encode() + b"\r\n"
    status_code, out = run_quorp(binary, ["--continue:on", "--exit-status:on", "http://127.0.0.1:%d%s" % (port, target)],
                                 out_dir)
    check(name + ": exit status 0", status_code == 0, "(status %d)" % status_code)
    header, rest_out = split_turn(out, turn_prefix(port, target, extra=extra))
    check(name + ": request with the range and the old ETag", header is not None, repr(out[:700]))
    if header is None:
        return
    check(name + ": status 200", header.split(b" ")[1] == b"200", repr(header))
    check(name + ": the new ETag", b"ETag: " + (second or "").encode() + b"\r\n" in header, repr(header))
    check(name + ": saving line ends the output", rest_out == b"[Saving file as changing.bin]\r\n", repr(rest_out))
    saved_path = os.path.join(out_dir, "changing.bin")
    saved = open(saved_path, "rb").read() if os.path.exists(saved_path) else None
    check(name + ": saved file is the new version", saved == new,
          "(%s bytes)" % (None if saved is None else len(saved)))
    check(name + ": nothing else left", sorted(os.listdir(out_dir)) == ["changing.bin"], repr(os.listdir(out_dir)))


def etag_of(port, target):
    import http.client
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request("HEAD", target)
        return connection.getresponse().getheader("ETag")
    finally:
        connection.close()


def run_python(binary, work, rng):
    site, contents = make_site(work)
    server, port = start_server(
        lambda p: [sys.executable, "-m", "http.server", str(p), "--bind", "127.0.0.1", "--directory", site], rng)
    try:
        for name in ("hello.txt", "binary.bin"):
            out_dir = tempfile.mkdtemp(dir=work)
            check_download("python " + name, binary, port, "/files/" + name, out_dir, name, contents[name],
                           b"Content-Length: %d\r\n" % len(contents[name]))
        check_encoded_name("python", binary, port, work, contents)
        os.remove(os.path.join(site, "files", "index.html"))
        check_directory_redirect("python directory", binary, port, tempfile.mkdtemp(dir=work), None)
    finally:
        stop(server)


def run_nginx(binary, work, rng):
    nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)
    if nginx is None:
        print("nginx is not installed (scripts/install-deps.sh installs it): skipping the nginx cases")
        sys.exit(SKIP)
    site, contents = make_site(work)
    prefix = os.path.join(work, "nginx")
    os.makedirs(prefix)

    server, port = start_server(nginx_command(nginx, prefix, site, ""), rng)
    try:
        for name in ("hello.txt", "binary.bin"):
            out_dir = tempfile.mkdtemp(dir=work)
            check_download("nginx " + name, binary, port, "/files/" + name, out_dir, name, contents[name],
                           b"Content-Length: %d\r\n" % len(contents[name]))
        check_encoded_name("nginx", binary, port, work, contents)
        check_directory_redirect("nginx directory", binary, port, tempfile.mkdtemp(dir=work),
                                 contents["index.html"])
        data = contents["binary.bin"]
        check_resume("nginx resume", binary, port, work, data, 123457)
        etag = etag_of(port, "/files/binary.bin")
        check("nginx sends an ETag", etag is not None and etag.startswith('"'), repr(etag))
        if etag is not None:
            check_resume("nginx resume with its ETag", binary, port, work, data, 200000, etag.encode())
        check_resume("nginx resume with a changed ETag", binary, port, work, data, 200000, b'"changed"', b"200")
        check_resume("nginx whole part", binary, port, work, data, len(data), None, b"416")
        check_changed_between_runs(binary, port, work, site)
    finally:
        stop(server)
    run_nginx_tls(binary, work, rng, nginx, prefix, site, contents)


def nginx_command(nginx, prefix, site, listen_options):
    """The command of an nginx on a given port; listen_options and what follows them (TLS)."""

    def command(port):
        conf = os.path.join(prefix, "nginx-%d.conf" % port)
        with open(conf, "w") as f:
            f.write("""daemon off;
master_process off;
pid %(prefix)s/nginx.pid;
error_log %(prefix)s/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path %(prefix)s/body;
  proxy_temp_path %(prefix)s/proxy;
  fastcgi_temp_path %(prefix)s/fastcgi;
  uwsgi_temp_path %(prefix)s/uwsgi;
  scgi_temp_path %(prefix)s/scgi;
  types { text/plain txt; text/html html; application/octet-stream bin; }
  server { listen 127.0.0.1:%(port)d%(listen)s root %(site)s; }
}
""" % {"prefix": prefix, "port": port, "site": site, "listen": listen_options or ";"})
        return [nginx, "-p", prefix, "-c", conf, "-e", os.path.join(prefix, "error.log")]

    return command


CERTIFICATE_CONFIG = """[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[authority]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
[server]
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost
[client]
basicConstraints = CA:FALSE
extendedKeyUsage = clientAuth
"""


def make_chain(folder):
    """A root, an intermediate it issued, a server certificate for localhost and a client
    certificate that the intermediate issued, with the openssl tool."""
    config = os.path.join(folder, "openssl.cnf")
    with open(config, "w") as f:
        f.write(CERTIFICATE_CONFIG)

    def run(*args):
        subprocess.run(["openssl"] + list(args), cwd=folder, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)

    run("req", "-x509", "-config", config, "-extensions", "authority", "-newkey", "rsa:2048", "-nodes",
        "-keyout", "root.key", "-out", "root.pem", "-subj", "/CN=real root", "-days", "30")
    for name, subject, issuer, extensions in (("intermediate", "/CN=real intermediate", "root", "authority"),
                                               ("server", "/CN=localhost", "intermediate", "server"),
                                               ("client", "/CN=real client", "intermediate", "client")):
        run("req", "-new", "-config", config, "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", name + ".key", "-out", name + ".csr", "-subj", subject)
        run("x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
            "-CAcreateserial", "-days", "30", "-extfile", config, "-extensions", extensions, "-out", name + ".pem")
    with open(os.path.join(folder, "server-chain.pem"), "wb") as out:
        for name in ("server", "intermediate"):
            out.write(open(os.path.join(folder, name + ".pem"), "rb").read())
    with open(os.path.join(folder, "client-chain.pem"), "wb") as out:
        for name in ("client", "intermediate"):
            out.write(open(os.path.join(folder, name + ".pem"), "rb").read())


def run_nginx_tls(binary, work, rng, nginx, prefix, site, contents):
    """nginx over TLS with an intermediate, and asking for a client certificate."""
    certificates = tempfile.mkdtemp(dir=work)
    make_chain(certificates)
    at = lambda name: os.path.join(certificates, name)
    tls = (" ssl; ssl_certificate %s; ssl_certificate_key %s;" % (at("server-chain.pem"), at("server.key")))
    ask = tls + " ssl_verify_client on; ssl_client_certificate %s;" % at("root.pem")
    env = dict(os.environ, SSL_CERT_FILE=at("root.pem"))
    env.pop("SSL_CERT_DIR", None)
    hello = contents["hello.txt"]
    server, port = start_server(nginx_command(nginx, prefix, site, tls), rng)
    try:
        for label, args, run_env in (("SSL_CERT_FILE", [], env),
                                     ("--cacert", ["--cacert:" + at("root.pem")], dict(env, SSL_CERT_FILE=at("client.pem")))):
            out_dir = tempfile.mkdtemp(dir=work)
            status, out = run_quorp(binary, args + ["https://localhost:%d/files/hello.txt" % port], out_dir, run_env)
            name = "nginx over TLS with an intermediate, trusted by " + label
            check(name + ": verified", b"\r\nVerify: ok\r\nChain: 2 sent\r\n  1 Subject: CN=real intermediate\r\n"
                  b"  Issuer: CN=real root\r\n" in out, repr(out[:1500]))
            check(name + ": ALPN and SNI", b"\r\nSNI: localhost\r\nALPN: http/1.1\r\n" in out, repr(out[:1500]))
            check(name + ": saved", open(os.path.join(out_dir, "hello.txt"), "rb").read() == hello
                  if os.path.exists(os.path.join(out_dir, "hello.txt")) else False)
    finally:
        stop(server)
    server, port = start_server(nginx_command(nginx, prefix, site, ask), rng)
    try:
        url = "https://localhost:%d/files/hello.txt" % port
        out_dir = tempfile.mkdtemp(dir=work)
        status, out = run_quorp(binary, ["--cert:" + at("client-chain.pem"), "--key:" + at("client.key"), url],
                                out_dir, env)
        name = "nginx with ssl_verify_client on, a client certificate given"
        check(name + ": told", b"\r\nClient certificate: CN=real client\r\n\r\n[Request]\r\n" in out,
              repr(out[:1500]))
        check(name + ": accepted", b"\r\n[Response]\r\nHTTP/1.1 200 OK\r\n" in out, repr(out[-600:]))
        check(name + ": saved", os.path.exists(os.path.join(out_dir, "hello.txt")))
        out_dir = tempfile.mkdtemp(dir=work)
        status, out = run_quorp(binary, ["--exit-status:on", url], out_dir, env)
        name = "nginx with ssl_verify_client on, no client certificate"
        check(name + ": told", b"\r\nClient certificate: asked, none sent\r\n\r\n[Request]\r\n" in out,
              repr(out[:1500]))
        check(name + ": refused by the server", b"\r\n[Response]\r\nHTTP/1.1 400 Bad Request\r\n" in out,
              repr(out[-600:]))
        check(name + ": exit status of the status code", status == 9, "(status %d)" % status)
    finally:
        stop(server)


APACHE_CONFIG = """ServerRoot %(prefix)s
PidFile %(prefix)s/apache.pid
ErrorLog %(prefix)s/error.log
Mutex file:%(prefix)s
Listen 127.0.0.1:%(port)d
LoadModule mpm_event_module %(modules)s/mod_mpm_event.so
LoadModule authz_core_module %(modules)s/mod_authz_core.so
LoadModule mime_module %(modules)s/mod_mime.so
LoadModule socache_shmcb_module %(modules)s/mod_socache_shmcb.so
LoadModule ssl_module %(modules)s/mod_ssl.so
TypesConfig /etc/mime.types
ServerName localhost
DocumentRoot %(site)s
<Directory %(site)s>
  Require all granted
</Directory>
SSLEngine on
SSLCertificateFile %(chain)s
SSLCertificateKeyFile %(key)s
"""


def run_apache(binary, work, rng):
    """Apache httpd over TLS with an intermediate."""
    apache = shutil.which("apache2") or ("/usr/sbin/apache2" if os.path.exists("/usr/sbin/apache2") else None)
    modules = "/usr/lib/apache2/modules"
    if apache is None or not os.path.exists(os.path.join(modules, "mod_ssl.so")):
        print("Apache httpd is not installed (scripts/install-deps.sh installs it): skipping the Apache cases")
        sys.exit(SKIP)
    site, contents = make_site(work)
    # Its worker leaves root for a user of its own, which must reach the site.
    for folder, _, _ in os.walk(work):
        os.chmod(folder, 0o755)
    certificates = tempfile.mkdtemp(dir=work)
    make_chain(certificates)
    at = lambda name: os.path.join(certificates, name)
    prefix = os.path.join(work, "apache")
    os.makedirs(prefix)

    def command(port):
        conf = os.path.join(prefix, "apache-%d.conf" % port)
        with open(conf, "w") as f:
            f.write(APACHE_CONFIG % {"prefix": prefix, "port": port, "modules": modules, "site": site,
                                     "chain": at("server-chain.pem"), "key": at("server.key")})
        return [apache, "-X", "-f", conf]

    env = dict(os.environ, SSL_CERT_FILE=at("root.pem"))
    env.pop("SSL_CERT_DIR", None)
    server, port = start_server(command, rng)
    try:
        out_dir = tempfile.mkdtemp(dir=work)
        status, out = run_quorp(binary, ["https://localhost:%d/files/hello.txt" % port], out_dir, env)
        name = "Apache over TLS with an intermediate"
        check(name + ": verified", b"\r\nVerify: ok\r\nChain: 2 sent\r\n  1 Subject: CN=real intermediate\r\n"
              b"  Issuer: CN=real root\r\n" in out, repr(out[:1500]))
        check(name + ": ALPN and SNI", b"\r\nSNI: localhost\r\nALPN: http/1.1\r\n" in out, repr(out[:1500]))
        check(name + ": 200", b"\r\n[Response]\r\nHTTP/1.1 200 OK\r\n" in out, repr(out[-600:]))
        saved = os.path.join(out_dir, "hello.txt")
        check(name + ": saved", os.path.exists(saved) and open(saved, "rb").read() == contents["hello.txt"])
    finally:
        stop(server)


def run_node(binary, work, rng):
    node = shutil.which("node") or shutil.which("nodejs")
    if node is None:
        print("Node.js is not installed (scripts/install-deps.sh installs it): skipping the Node.js cases")
        sys.exit(SKIP)
    site, contents = make_site(work)
    script = os.path.join(work, "chunked.js")
    with open(script, "w") as f:
        f.write(NODE_CHUNKED)
    source = os.path.join(site, "files", "binary.bin")
    server, port = start_server(lambda p: [node, script, source, str(p)], rng)
    try:
        out_dir = tempfile.mkdtemp(dir=work)
        check_download("node chunked", binary, port, "/files/binary.bin", out_dir, "binary.bin",
                       contents["binary.bin"], b"Transfer-Encoding: chunked\r\n")
    finally:
        stop(server)


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ("python", "nginx", "node", "apache"):
        print(__doc__)
        return 2
    binary = os.path.abspath(sys.argv[1])
    rng = random.Random(os.getpid() * 7919 + int(time.time()))
    work = tempfile.mkdtemp(prefix="quorp-real-")
    try:
        {"python": run_python, "nginx": run_nginx, "node": run_node,
         "apache": run_apache}[sys.argv[2]](binary, work, rng)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d case(s) failed" % len(failures))
        return 1
    print("all cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
