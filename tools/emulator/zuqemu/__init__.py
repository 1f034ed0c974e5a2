"""A local ZUQ-compatible storage service for tests, demos and benchmarks (standard library only).

Serves the object and multipart requests of the storage client over HTTP/1.1 on loopback:
virtual-host, path-style and CNAME addressing, signature and Content-MD5 checks, the service's
XML error documents, and fault injection through a JSON admin interface under /_admin/.

    cli          the command line: options, servers, the "listening" line, SIGTERM
    server       one port for TLS and plain HTTP, the state connections share
    exchange     one connection's requests: raw headers, bodies, answers, faults applied
    bodies       request body framing (Content-Length, chunked) and gathering with its MD5
    service      the storage operations behind the service's checks (exchange.Exchange + serve)
    signing      the string to sign and its HMAC-SHA1 signature
    addressing   bucket and key of a request, its operation, name rules
    store        blobs of 1 MiB blocks, objects, uploads, buckets
    faults       fault rules and the book that counts requests against them
    admin        the /_admin/ interface
    request_log  the request log and failed TLS handshakes
    answers      error codes and messages, Answer, XML documents

The command-line entry is zuq_emulator.py beside this package.
"""
