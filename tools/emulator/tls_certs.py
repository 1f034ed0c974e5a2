"""Test certificates, made with the `openssl` command when a test needs them (nothing is kept in
the repository): a test CA, server certificates it signs, and a CA bundle that adds it to the
system's trusted ones.

    pki = TestPki(directory)                      # the CA: pki.ca_cert
    cert, key = pki.server("good", dns=["localhost", "b.localhost", "127.0.0.1"],
                           ips=["127.0.0.1"])
    cert, key = pki.server("old", dns=["localhost"], expired=True)
    bundle = pki.bundle_with_system("/etc/ssl/certs/ca-certificates.crt")

Keys are RSA 2048 (what every TLS stack the tests meet accepts). Standard library only.
"""

import os
import shutil
import subprocess

OPENSSL = "openssl"

_CA_CONFIG = """\
[ca]
default_ca = test_ca
[test_ca]
dir = {dir}
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none
[any_name]
commonName = supplied
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = {names}
"""


def available():
    """True when the openssl command can be run."""
    return shutil.which(OPENSSL) is not None


def _run(*args, cwd=None):
    result = subprocess.run([OPENSSL, *args], cwd=cwd, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=120)
    if result.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], result.stderr.decode(
            "utf-8", "replace")))


class TestPki:
    """A CA of its own in `directory` (made on construction) and the certificates it signs."""

    def __init__(self, directory, name="zuqprobe test CA"):
        self.dir = os.path.abspath(directory)
        os.makedirs(self.dir, exist_ok=True)
        self.ca_key = os.path.join(self.dir, "ca.key")
        self.ca_cert = os.path.join(self.dir, "ca.pem")
        _run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.ca_key,
             "-out", self.ca_cert, "-days", "30", "-subj", "/CN=" + name,
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        with open(os.path.join(self.dir, "index.txt"), "w"):
            pass
        with open(os.path.join(self.dir, "serial"), "w") as f:
            f.write("1000\n")

    def server(self, name, dns=(), ips=(), expired=False):
        """A server certificate and key (paths) for the given DNS names and IP addresses. An
        expired one was valid for a day in 2020."""
        key = os.path.join(self.dir, name + ".key")
        csr = os.path.join(self.dir, name + ".csr")
        cert = os.path.join(self.dir, name + ".pem")
        config = os.path.join(self.dir, name + ".cnf")
        names = ["DNS:" + n for n in dns] + ["IP:" + i for i in ips]
        with open(config, "w") as f:
            f.write(_CA_CONFIG.format(dir=self.dir, names=", ".join(names)))
        common = (list(dns) + list(ips))[0]
        _run("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
             "-subj", "/CN=" + common)
        if expired:
            validity = ["-startdate", "20200101000000Z", "-enddate", "20200102000000Z"]
        else:
            validity = ["-days", "30"]
        _run("ca", "-batch", "-notext", "-config", config, "-extensions", "server",
             "-cert", self.ca_cert, "-keyfile", self.ca_key, "-in", csr, "-out", cert,
             *validity)
        return cert, key

    def bundle_with_system(self, system_bundle):
        """A bundle of the system's trusted certificates followed by this CA; its path."""
        bundle = os.path.join(self.dir, "bundle.pem")
        with open(bundle, "wb") as out:
            if os.path.exists(system_bundle):
                with open(system_bundle, "rb") as f:
                    data = f.read()
                out.write(data if data.endswith(b"\n") or not data else data + b"\n")
            with open(self.ca_cert, "rb") as f:
                out.write(f.read())
        return bundle
