#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/ from the cases of the unit tests."""
import hashlib
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))

headers = [
    b"HTTP/1.1 200 OK\r\nA: b\r\n\r\n",
    b"HTTP/1.0 200 OK\nA: b\n\n",
    b"  HTTP/1.0 404 Not Found\r\n\r\n",
    b"HTTP/1.1 1000 X\r\n\r\n",
    b"HTTP/1.1 -200\r\n\r\n",
    b"HTTP/1.1 OK\r\n\r\n",
    b"HTTP/1.1 302 Found\r\nlocation:   /a/b c\r\n\r\n",
    b"HTTP/1.1 301 Moved\r\nLocation:\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nX: ab\xe9cd\r\n\r\n",
    b"A: x\r\n  y\r\nB: z\r\n\r\n",
    b"X: a\r\n\tb",
    b"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nContent-Length:12\r\nContent-Length : 12\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=x\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunk\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nTransfer-Encoding: id\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nX: a\x00b\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 005\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nContent-Length: \t18446744073709551614 \r\n\r\n",
    b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: , CHUNKED ,\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nTransfer-Encoding:identity\r\nLocation:\r\nX: /next\r\n\r\n",
    b"HTTP/1.1 302 Found\r\nL /a\r\nContent: 5\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\nContent-Length: ,005,\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n",
    b"HTTP/1.0123456789 200 OK\r\n\r\n",
    b"HTTP/1.1 200\r\n\r\n",
    b"HTTP/1.1 302 Found\r\nLocation: \t ../m o o.html/42 \t\r\n\r\n",
    b"\r\n\r\n",
    b"",
]

urls = [
    b"x://h:81/p?q#f", b"x://h", b"x://", b"h:8080", b"/new/path", b"x://h:32767/p",
    b"x://h:32768/p", b"x://h:65535/p", b"x://h:0/p", b"x://h:-1/p", b"x://h:/p",
    b"x://h:80abc/p", b"x://h:abc/p", b"http://user:pw@h/p", b"/p?x=y://z", b"x:/h/p",
    b"\x01\x1f\x80http://h/p", b" http://h/p", b"x://h?q=1", b"x://h#top", b"x://h/p?#",
    b"x://h/#", b"x://h/p?q", b"/a/b.htm", b"a\\b", b"/a/", b"/", b"",
    b"http://127.0.0.1:8080/dir/page.html?x=1#top",
    b"http://u:p@[::1]:8080/x", b"x://h:65536/p", b"localhost:8080/x",
    b"http://[::1/x", b"//[::1:80/x\x00/a",
    # a reference, a NUL, and the base target it is resolved against
    b"../g\x00/b/c/d;p?q", b"g;x=1/../y?z#s\x00/b/c/d;p?q", b"//h:80abc/.\x00?x=1",
    b"\x00/a?b", b"#f\x00/a/b?c", b"ftp:/../x\x00/",
]

def message(flags, body, sizes=(), reserve=0, fail=0):
    return bytes([flags, reserve, fail, len(sizes)]) + bytes(sizes) + body

HEADER, CHUNKED, RESET, FAIL, LENGTH, SINK, LAST = 1, 2, 4, 8, 16, 32, 64
ok = b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"
chunked_header = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
messages = [
    message(HEADER, ok + b"hello"),
    message(HEADER, ok + b"hello", (1,)),
    message(HEADER, ok + b"hel", (), 6),
    message(HEADER | RESET, ok + b"partial"),
    message(HEADER | RESET, b"HTTP/1.1 200 OK\r\nContent-"),
    message(HEADER, b"HTTP/1.1 200 OK\r\nX: a\r\n b\r\n\r\n"),
    message(HEADER, b"\n\r\r\nrest"),
    message(HEADER, b"\n\rx\r\n\r\n"),
    message(HEADER | CHUNKED, chunked_header + b"5\r\nhello\r\n0\r\n\r\n"),
    message(HEADER | CHUNKED | RESET, chunked_header + b"5\r\nhello\r\n8\r\nwor"),
    message(CHUNKED, b"1a;name=value\r\n" + b"a" * 26 + b"\r\n0\r\n\r\n", (3, 1, 7)),
    message(CHUNKED, b" 1A\r\n" + b"b" * 26 + b"\r\n0\r\n\r\n"),
    message(CHUNKED, b"0x1a\r\n" + b"c" * 26 + b"\r\n0\r\n\r\n", (2,)),
    message(CHUNKED, b"zz\r\nafter"),
    message(CHUNKED, b"\r\nafter"),
    message(CHUNKED, b"0\r\nX: y\r\n\r\n"),
    message(CHUNKED, b"-1\r\nall of it until the close"),
    message(CHUNKED, b"fffffffff\r\nall of it"),
    message(CHUNKED | RESET, b"ffffffff\r\nwhat came"),
    message(CHUNKED, b"1" * 600 + b"\r\nx"),
    message(0, b"twelve bytes"),
    message(0, b""),
    message(RESET, b"cut"),
    message(0, bytes(range(256)) * 4, (200, 0, 17), 3),
    message(HEADER | FAIL, ok + b"x" * 2000, (), 0, 1),
    message(CHUNKED | FAIL, b"800\r\n" + b"y" * 2048 + b"\r\n0\r\n\r\n", (), 0, 0),
    message(LENGTH, b"hello world", (), 0),
    message(LENGTH, b"x" * 61 + b"past the length", (3,), 1),
    message(LENGTH | RESET, b"short", (), 1),
    message(HEADER, b"HTTP/1.1 200 OK\r\nX: a\x00b\r\n\r\n"),
    message(HEADER, b"HTTP/1.1 200 OK\r\nContent-Len"),
    message(CHUNKED, b"0005;" + b"e" * 600 + b"\r\nhello\r\n0\r\n\r\n", (7,)),
    message(CHUNKED, b"5 \t;x\r\nhello\r\n0\n\r\n"),
    message(CHUNKED, b"7fffffffffffffff\r\nabc"),
    message(CHUNKED, b"8000000000000000\r\nabc"),
    message(CHUNKED, b"3\rx\nabc"),
    message(CHUNKED, b"3\r\nabc\r\n"),
    # into a sink, as the driver saves: the size line taken with the data's first read
    message(HEADER | CHUNKED | SINK, chunked_header + b"5\r\nhello\r\n3;e=1\r\nabc\r\n0\r\n\r\n", (1, 9, 2)),
    message(CHUNKED | SINK | RESET, b"10\r\n" + b"z" * 16 + b"\r\n20\r\nhalf", (4,)),
    message(CHUNKED | SINK, b"0005;" + b"e" * 600 + b"\r\nhello\r\n0\r\n\r\n", (63, 2)),
    message(LENGTH | SINK, b"x" * 61 + b"past the length", (3,), 1),
    message(SINK, bytes(range(256)) * 4, (200, 0, 17)),
    # chunk data ends with CR LF or a bare LF; the last chunk's line ends the body
    message(CHUNKED, b"5\r\nhelloXY3\r\nabc\r\n0\r\n\r\n"),
    message(CHUNKED, b"5\r\nhello\n3\r\nabc\n0\r\n", (4,)),
    message(CHUNKED | RESET, b"5\r\nhello\r\n0\r\n"),
    # read in whole blocks when nothing reads the connection after the body
    message(HEADER | CHUNKED | SINK | LAST, chunked_header + b"5\r\nhello\r\n3;e=1\r\nabc\r\n0\r\n\r\nmore",
            (1, 9, 2)),
    message(CHUNKED | SINK | LAST, b"1000\r\n" + b"q" * 4096 + b"\r\n2\r\nab\rX", (100,)),
]

def parse(mode, body, pieces=(), length=0):
    return bytes([mode, length >> 8, length & 0xFF, len(pieces)]) + bytes(pieces) + body

BY_LENGTH, BY_CHUNKS, TO_CLOSE, HEADER_BLOCK, NEAR_BOUND, SKIPPING = 0, 1, 2, 3, 4, 8
parsed = [
    parse(BY_LENGTH, b"hello world", (3,), 5),
    parse(BY_LENGTH, b"hel", (1,), 6),
    parse(BY_LENGTH | SKIPPING, b"x" * 300 + b"next", (7, 0, 100), 300),
    parse(BY_LENGTH, b"anything", (), 0),
    parse(TO_CLOSE, b"a\0b\r\n0\r\n\r\n", (2,)),
    parse(BY_CHUNKS, b"5\r\nhello\r\n0\r\n\r\n", (1,)),
    parse(BY_CHUNKS | SKIPPING, b"1a;name=value\r\n" + b"a" * 26 + b"\r\n0\r\n\r\n", (3, 1, 7)),
    parse(BY_CHUNKS, b"1a \t; x\r\n" + b"b" * 26 + b"\n0\n", (5,)),
    parse(BY_CHUNKS, b"3;" + b"e" * 600 + b"\r\nabc\r\n0\r\n", (64, 2)),
    parse(BY_CHUNKS, b"7fffffffffffffff\r\nabc"),
    parse(BY_CHUNKS, b"8000000000000000\r\nabc"),
    parse(BY_CHUNKS, b"3\rx\nabc"),
    parse(BY_CHUNKS, b"5\r\nhelloXY3\r\nabc\r\n0\r\n"),
    parse(BY_CHUNKS | SKIPPING, b"5\r\nhello\rX", (4,)),
    parse(BY_CHUNKS, b"0" * 100 + b"3\r\nabc\r\n0;x=y\r\nX: y\r\n\r\n", (9,)),
    parse(HEADER_BLOCK, b"HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", (2,)),
    parse(HEADER_BLOCK, b"H\n\r\r\nrest", (1,)),
    parse(HEADER_BLOCK, b"H\n\rx\r\n\r\n", (3,)),
    parse(HEADER_BLOCK | NEAR_BOUND, b"h" * 62 + b"\n\nbody", (10,)),
    parse(HEADER_BLOCK | NEAR_BOUND, b"h" * 62 + b"\nx" + b"y\n\n", (5,)),
]

def write(target, cases):
    directory = os.path.join(here, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    for case in cases:
        name = hashlib.sha1(case).hexdigest()[:16]
        with open(os.path.join(directory, name), "wb") as f:
            f.write(case)

write("header_fields", headers)
write("url", urls)
write("message", messages)
write("parser", parsed)
print("seed corpora written", file=sys.stderr)
