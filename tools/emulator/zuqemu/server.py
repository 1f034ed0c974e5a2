"""The listening side: one port for TLS and plain HTTP (with --tls a connection that opens with a
TLS handshake record is TLS, any other plain), a thread per connection, and the state the
connections share (configuration, store, fault book, request log, admin, clock). Server6 is the
same on ::1.
"""

import socket
import ssl
import time
from http.server import ThreadingHTTPServer
from socketserver import TCPServer

TLS_HANDSHAKE_RECORD = 0x16  # first byte of a TLS connection: a handshake record
TLS_HANDSHAKE_TIMEOUT = 30


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 1024
    tls_context = None  # with --tls: connections that open with a TLS handshake are TLS

    def finish_request(self, request, client_address):
        if self.tls_context is None:
            self.RequestHandlerClass(request, client_address, self)
            return
        # One port for both: a TLS client speaks first with a handshake record, an HTTP client
        # with a request line.
        try:
            request.settimeout(TLS_HANDSHAKE_TIMEOUT)
            first = request.recv(1, socket.MSG_PEEK)
            if not first:
                return
            if first[0] != TLS_HANDSHAKE_RECORD:
                request.settimeout(None)
                self.RequestHandlerClass(request, client_address, self)
                return
            secure = self.tls_context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError) as err:
            # A refused handshake (an untrusted certificate, a name that does not match) ends
            # here, before any request; noted for tests that look at it.
            self.log.note_handshake_failure(client_address, err)
            return
        try:
            secure.settimeout(None)
            self.RequestHandlerClass(secure, client_address, self)
        finally:
            try:
                secure.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            secure.close()

    def server_bind(self):
        # Skip HTTPServer's reverse lookup of the bound address.
        TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def attach(self, config, store, faults, log, admin_of, shared_clock):
        self.config = config
        self.store = store
        self.faults = faults
        self.log = log
        self.admin = admin_of(self)
        self.clock = shared_clock

    @property
    def clock_offset(self):
        return self.clock["offset"]

    @clock_offset.setter
    def clock_offset(self, value):
        self.clock["offset"] = value

    def now(self):
        return time.time() + self.clock["offset"]

    def handle_error(self, request, client_address):
        if self.config.verbose:
            super().handle_error(request, client_address)


class Server6(Server):
    address_family = socket.AF_INET6
