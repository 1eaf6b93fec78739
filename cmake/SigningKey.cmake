# The system's signing key: the key pair whose private half signs the plug-ins the build makes
# and whose public half the program trusts (crypto/SystemSigningKey.cpp). No key pair is kept in
# the source tree. Unless KREL_SIGNING_KEY names one (a release's own key), each build folder
# makes its own on its first configure, with OpenSSL, and keeps it there (mode 0600 in a 0700
# folder); so a plug-in that this build accepts was signed by this build, or by whoever can read
# its build folder. Removing the key file makes a new pair on the next configure, and every
# plug-in is linked and signed again.
#
# Sets KREL_SIGNING_KEY_FILE (the private key, PKCS #8 PEM) and writes
# generated/crypto/SystemSigningKeyData.h with the public half as the program compiles it in.

set(KREL_SIGNING_KEY "" CACHE FILEPATH
    "PKCS #8 PEM private key (RSA-4096, exponent 17) that signs the plug-ins; empty: the build folder's own key, made on the first configure")

# Public keys that are public knowledge, by the SHA-256 of their DER form: no build trusts them.
# The first is the development key that the source tree once held.
set(KREL_RETIRED_SIGNING_KEYS
    deed61c0f132f8baef95ae74861d64460312a082269afc356f08205137b78c18)

find_program(KREL_OPENSSL openssl REQUIRED)

# A build folder configured while the source tree held the development key still names it.
if(KREL_SIGNING_KEY MATCHES "/crypto/signing/DEVELOPMENT-ONLY-system-signing-key\\.pem$")
    message(STATUS "The development signing key is retired: this build makes its own")
    set(KREL_SIGNING_KEY "" CACHE FILEPATH
        "PKCS #8 PEM private key (RSA-4096, exponent 17) that signs the plug-ins; empty: the build folder's own key, made on the first configure"
        FORCE)
endif()

if(KREL_SIGNING_KEY)
    set(KREL_SIGNING_KEY_FILE ${KREL_SIGNING_KEY})
else()
    set(signing_dir ${PROJECT_BINARY_DIR}/signing)
    set(KREL_SIGNING_KEY_FILE ${signing_dir}/system-signing-key.pem)
    if(NOT EXISTS ${KREL_SIGNING_KEY_FILE})
        message(STATUS "Making this build's signing key pair (RSA-4096) in ${signing_dir}")
        file(MAKE_DIRECTORY ${signing_dir})
        file(CHMOD ${signing_dir} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
        # Made under a temporary name and renamed, so an interrupted configure leaves no half key.
        execute_process(
            COMMAND sh -c "umask 077 && exec \"$0\" genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -pkeyopt rsa_keygen_pubexp:17 -out \"$1\""
                    ${KREL_OPENSSL} ${KREL_SIGNING_KEY_FILE}.new
            RESULT_VARIABLE made ERROR_VARIABLE made_error OUTPUT_QUIET)
        if(NOT made EQUAL 0)
            file(REMOVE ${KREL_SIGNING_KEY_FILE}.new)
            message(FATAL_ERROR "Cannot make the signing key with OpenSSL: ${made_error}")
        endif()
        file(RENAME ${KREL_SIGNING_KEY_FILE}.new ${KREL_SIGNING_KEY_FILE})
    endif()
endif()

# The public half, as 1096 upper-case hexadecimal characters of its 548-byte DER form.
set(public_der ${PROJECT_BINARY_DIR}/generated/crypto/system-signing-key.pub.der)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/generated/crypto)
execute_process(
    COMMAND ${KREL_OPENSSL} pkey -in ${KREL_SIGNING_KEY_FILE} -pubout -outform DER -out ${public_der}
    RESULT_VARIABLE extracted ERROR_VARIABLE extract_error OUTPUT_QUIET)
if(NOT extracted EQUAL 0)
    message(FATAL_ERROR "${KREL_SIGNING_KEY_FILE} holds no private key OpenSSL can read: ${extract_error}")
endif()
file(READ ${public_der} public_hex HEX)
string(TOUPPER "${public_hex}" public_hex)
string(LENGTH "${public_hex}" public_length)
if(NOT public_length EQUAL 1096 OR NOT public_hex MATCHES "^30820220300D06092A864886F70D0101010500")
    message(FATAL_ERROR
        "${KREL_SIGNING_KEY_FILE} is no RSA-4096 key with exponent 17 (the public key must be 548 bytes of DER)")
endif()
file(SHA256 ${public_der} public_fingerprint)
if(public_fingerprint IN_LIST KREL_RETIRED_SIGNING_KEYS)
    message(FATAL_ERROR
        "${KREL_SIGNING_KEY_FILE} is a retired key whose private half is public; no build trusts it")
endif()
set(KREL_SIGNING_KEY_FINGERPRINT ${public_fingerprint})

# Rewritten only when the key changed, so a configure alone rebuilds nothing.
set(public_lines "")
foreach(offset RANGE 0 1095 88)
    string(SUBSTRING "${public_hex}" ${offset} 88 line)
    string(APPEND public_lines "    \"${line}\"\n")
endforeach()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/crypto/SystemSigningKeyData.h CONTENT
"#pragma once
// Made by the build (cmake/SigningKey.cmake) from the build's signing key.
// SHA-256 of its DER form: ${public_fingerprint}

namespace krel {

// The public half of this build's signing key: 1096 upper-case hexadecimal characters of its
// 548-byte DER form (X.509 SubjectPublicKeyInfo).
inline constexpr char kBuildSigningKeyHex[] =
${public_lines};

} // namespace krel
" @ONLY)
