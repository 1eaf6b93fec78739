#!/usr/bin/env python3
"""No private key in the sources.

The key that the program trusts is made by each build in its own folder; a private key kept in
the sources could sign plug-ins that every build of them would run. This check fails when

  * a PEM private-key block (PKCS #8, PKCS #1, EC, OpenSSH, PGP...) stands in a file outside the
    test material (tests/ folders and fuzz/, whose throw-away keys sign nothing), also when it is
    written out in a string literal line by line; or
  * an RSA private key of the signing key's size (4096 bits and more) stands anywhere, test
    material included, in PEM, as hexadecimal or Base64 DER, or as raw DER.

Usage: NoPrivateKeys.py SOURCE_FOLDER     checks the files git knows there (tracked, and
                                          untracked ones that are not ignored), or every file
                                          outside build folders when it is no git checkout
       NoPrivateKeys.py --self-test       plants keys in a temporary folder and expects the
                                          check to find each one
"""

import base64
import os
import re
import subprocess
import sys
import tempfile

MAX_FILE = 16 << 20
# The signing key is RSA-4096: its PKCS #8 DER is about 2370 bytes, RSA-2048's about 1220.
BIG_KEY_DER = 2000

PEM_BEGIN = re.compile(rb"-----BEGIN ((?:[A-Z0-9]+ )*)PRIVATE KEY( BLOCK)?-----")
BASE64_RUN = re.compile(rb"[A-Za-z0-9+/=]+")
BASE64_ALPHABET = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
# PKCS #8 with the rsaEncryption algorithm: SEQUENCE (long form, 2 length bytes), version 0,
# AlgorithmIdentifier rsaEncryption NULL, OCTET STRING (long form).
RSA_PKCS8_DER = re.compile(
    rb"\x30\x82(..)\x02\x01\x00\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00\x04\x82",
    re.S)
RSA_PKCS8_HEX = re.compile(
    rb"3082([0-9A-Fa-f]{4})020100300[Dd]06092[Aa]864886[Ff]70[Dd]01010105000482")
RSA_PKCS8_BASE64 = re.compile(rb"MII([A-Za-z0-9+/])[A-Za-z0-9+/][AQgw]IBADANBgkqhkiG9w0BAQEFAASC")
# PKCS #1 RSAPrivateKey of 4096 bits: SEQUENCE, version 0, a 513-byte modulus.
RSA_PKCS1_4096_DER = re.compile(rb"\x30\x82..\x02\x01\x00\x02\x82\x02\x01\x00", re.S)
RSA_PKCS1_4096_BASE64 = re.compile(rb"MIIJ[A-Za-z0-9+/]AIBAAKCAgEA")
RSA_PKCS1_4096_HEX = re.compile(rb"3082[0-9A-Fa-f]{4}02010002820201", re.I)


def pem_blocks(data):
    """The Base64 body of every PEM private-key block, also when it is written in a source file
    as string literals ("...\\n" on each line)."""
    for match in PEM_BEGIN.finditer(data):
        tail = data[match.end():match.end() + 64 * 1024]
        end = tail.find(b"-----END")
        if end < 0:
            continue
        body = tail[:end]
        for noise in (b"\\n", b"\\r", b'"', b"'"):
            body = body.replace(noise, b"")
        text = b"".join(BASE64_RUN.findall(body))
        # Headers of encrypted PEM ("Proc-Type: ...") leave words behind; a key's body is long.
        if len(text) >= 64:
            yield match.group(0).decode(), text


def der_size_of(base64_text):
    try:
        return len(base64.b64decode(base64_text + b"=" * (-len(base64_text) % 4)))
    except ValueError:
        return 0


def is_test_material(path):
    parts = path.split("/")
    return "tests" in parts[:-1] or parts[0] == "fuzz"


def findings(relative, data):
    for marker, text in pem_blocks(data):
        size = der_size_of(text)
        if size >= BIG_KEY_DER:
            yield f"{marker} of {size} bytes (a key of the signing key's size)"
        elif not is_test_material(relative):
            yield f"{marker} outside the test material"
    for match in RSA_PKCS8_DER.finditer(data):
        if int.from_bytes(match.group(1), "big") + 4 >= BIG_KEY_DER:
            yield "an RSA private key of 4096 bits or more in DER form"
    for match in RSA_PKCS8_HEX.finditer(data):
        if int(match.group(1), 16) + 4 >= BIG_KEY_DER:
            yield "an RSA private key of 4096 bits or more in hexadecimal DER"
    for match in RSA_PKCS8_BASE64.finditer(data):
        # The fourth character holds the high byte of the key's length.
        if BASE64_ALPHABET.index(match.group(1)) * 256 + 4 >= BIG_KEY_DER:
            yield "an RSA private key of 4096 bits or more in Base64 DER"
    if (RSA_PKCS1_4096_DER.search(data) or RSA_PKCS1_4096_BASE64.search(data) or
            RSA_PKCS1_4096_HEX.search(data)):
        yield "an RSA-4096 private key (PKCS #1)"


def source_files(root):
    try:
        listed = subprocess.run(
            ["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
            check=True, capture_output=True).stdout
        return sorted({name.decode() for name in listed.split(b"\0") if name})
    except (OSError, subprocess.CalledProcessError):
        names = []
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith("build") and d != ".git"]
            for name in files:
                names.append(os.path.relpath(os.path.join(folder, name), root))
        return sorted(names)


def check(root):
    problems = []
    files = source_files(root)
    for relative in files:
        path = os.path.join(root, relative)
        if not os.path.isfile(path) or os.path.islink(path):
            continue
        if os.path.getsize(path) > MAX_FILE:
            continue
        with open(path, "rb") as f:
            data = f.read()
        for finding in findings(relative, data):
            problems.append(f"{relative}: {finding}")
    return files, problems


def self_test():
    with tempfile.TemporaryDirectory() as root:
        def openssl(*args):
            return subprocess.run(["openssl", *args], check=True, capture_output=True).stdout

        big = openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:4096")
        small = openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024")
        ec = openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256")
        with tempfile.NamedTemporaryFile(suffix=".pem") as pem:
            pem.write(big)
            pem.flush()
            big_der = openssl("pkcs8", "-topk8", "-nocrypt", "-in", pem.name, "-outform", "DER")
            big_pkcs1 = openssl("rsa", "-in", pem.name, "-traditional", "-outform", "DER")
            public = openssl("pkey", "-in", pem.name, "-pubout")
        literal = b"".join(b'    "' + line + b'\\n"\n' for line in small.splitlines())
        planted = {
            "crypto/signing/key.pem": big,
            "app/tests/big.pem": big,
            "fuzz/big_key.cpp": b"const char* k =\n" + b"".join(
                b'"' + line + b'\\n"\n' for line in big.splitlines()) + b";\n",
            "crypto/Key.cpp": b"constexpr const char* kKey =\n" + literal + b";\n",
            "platform/ec.pem": ec,
            "data/key.der": big_der,
            "data/key.hex": big_der.hex().upper().encode(),
            "data/key.b64": base64.b64encode(big_der),
            "data/pkcs1.der": big_pkcs1,
            "data/pkcs1.hex": big_pkcs1.hex().encode(),
        }
        harmless = {
            "crypto/tests/small.pem": small,
            "fuzz/small.cpp": b"constexpr const char* kKey =\n" + literal + b";\n",
            "crypto/PluginSignature.cpp":
                b'constexpr std::string_view kBegin = "-----BEGIN PRIVATE KEY-----";\n'
                b'constexpr std::string_view kEnd = "-----END PRIVATE KEY-----";\n',
            "data/public.pem": public,
        }
        for name, data in {**planted, **harmless}.items():
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), "wb") as f:
                f.write(data)
        _, problems = check(root)
        found = {p.split(":")[0] for p in problems}
        missed = sorted(set(planted) - found)
        wrong = sorted(found - set(planted))
        if missed or wrong:
            print("self-test failed: missed", missed, "wrongly flagged", wrong)
            for p in problems:
                print("  ", p)
            return 1
        print(f"self-test: all {len(planted)} planted keys found, {len(harmless)} harmless files passed")
        return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    files, problems = check(sys.argv[1])
    if problems:
        print("Private keys in the sources:")
        for p in problems:
            print("  " + p)
        return 1
    print(f"no private key in the {len(files)} files of the sources")
    return 0


if __name__ == "__main__":
    sys.exit(main())
