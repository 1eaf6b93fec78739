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
#
# The test plug-ins (those that misbehave on purpose among them) are signed with a second key
# pair of the build folder, the test key, made the same way whatever key signs the program's own
# plug-ins: only the test programs trust it (besides the system's key), never the program, so
# that pointing the program at the build tree runs none of them. Sets KREL_TEST_SIGNING_KEY_FILE
# (the private key) and KREL_TEST_SIGNING_PUBLIC_KEY (its public half, DER, which the test
# programs read).

set(KREL_SIGNING_KEY "" CACHE FILEPATH
    "PKCS #8 PEM private key (RSA-4096, exponent 17) that signs the plug-ins; empty: the build folder's own key, made on the first configure")

# Public keys that are public knowledge, by the SHA-256 of their DER form: no build trusts them.
# The first is the development key that the source tree once held.
set(KREL_RETIRED_SIGNING_KEYS
    deed61c0f132f8baef95ae74861d64460312a082269afc356f08205137b78c18)

find_program(KREL_OPENSSL openssl REQUIRED)

# Makes an RSA-4096 key pair with exponent 17 at the path, in a 0700 folder, unless one is there.
# Made under a temporary name and renamed, so an interrupted configure leaves no half key.
function(krel_make_signing_key file)
    if(EXISTS ${file})
        return()
    endif()
    get_filename_component(folder ${file} DIRECTORY)
    message(STATUS "Making the key pair ${file} (RSA-4096)")
    file(MAKE_DIRECTORY ${folder})
    file(CHMOD ${folder} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    execute_process(
        COMMAND sh -c "umask 077 && exec \"$0\" genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -pkeyopt rsa_keygen_pubexp:17 -out \"$1\""
                ${KREL_OPENSSL} ${file}.new
        RESULT_VARIABLE made ERROR_VARIABLE made_error OUTPUT_QUIET)
    if(NOT made EQUAL 0)
        file(REMOVE ${file}.new)
        message(FATAL_ERROR "Cannot make the signing key with OpenSSL: ${made_error}")
    endif()
    file(RENAME ${file}.new ${file})
endfunction()

# Writes the public half of the private key in file as DER to out, and its SHA-256 to the
# variable named by fingerprint_var.
function(krel_public_signing_key file out fingerprint_var)
    get_filename_component(folder ${out} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    execute_process(
        COMMAND ${KREL_OPENSSL} pkey -in ${file} -pubout -outform DER -out ${out}
        RESULT_VARIABLE extracted ERROR_VARIABLE extract_error OUTPUT_QUIET)
    if(NOT extracted EQUAL 0)
        message(FATAL_ERROR "${file} holds no private key OpenSSL can read: ${extract_error}")
    endif()
    file(SHA256 ${out} fingerprint)
    set(${fingerprint_var} ${fingerprint} PARENT_SCOPE)
endfunction()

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
    set(KREL_SIGNING_KEY_FILE ${PROJECT_BINARY_DIR}/signing/system-signing-key.pem)
    krel_make_signing_key(${KREL_SIGNING_KEY_FILE})
endif()

# The public half, as 1096 upper-case hexadecimal characters of its 548-byte DER form.
set(public_der ${PROJECT_BINARY_DIR}/generated/crypto/system-signing-key.pub.der)
krel_public_signing_key(${KREL_SIGNING_KEY_FILE} ${public_der} public_fingerprint)
file(READ ${public_der} public_hex HEX)
string(TOUPPER "${public_hex}" public_hex)
string(LENGTH "${public_hex}" public_length)
if(NOT public_length EQUAL 1096 OR NOT public_hex MATCHES "^30820220300D06092A864886F70D0101010500")
    message(FATAL_ERROR
        "${KREL_SIGNING_KEY_FILE} is no RSA-4096 key with exponent 17 (the public key must be 548 bytes of DER)")
endif()
if(public_fingerprint IN_LIST KREL_RETIRED_SIGNING_KEYS)
    message(FATAL_ERROR
        "${KREL_SIGNING_KEY_FILE} is a retired key whose private half is public; no build trusts it")
endif()
set(KREL_SIGNING_KEY_FINGERPRINT ${public_fingerprint})

# The test key, which the program never trusts.
set(KREL_TEST_SIGNING_KEY_FILE ${PROJECT_BINARY_DIR}/signing/test-signing-key.pem)
krel_make_signing_key(${KREL_TEST_SIGNING_KEY_FILE})
set(KREL_TEST_SIGNING_PUBLIC_KEY ${PROJECT_BINARY_DIR}/generated/testing/test-signing-key.pub.der)
krel_public_signing_key(${KREL_TEST_SIGNING_KEY_FILE} ${KREL_TEST_SIGNING_PUBLIC_KEY}
                        test_fingerprint)
if(test_fingerprint STREQUAL public_fingerprint)
    message(FATAL_ERROR "The test key ${KREL_TEST_SIGNING_KEY_FILE} is the system's signing key: "
                        "the program would run the test plug-ins")
endif()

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
