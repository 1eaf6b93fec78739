// A shared object named as GnuTLS is (libgnutls.so.30) that exports none of its functions. A
// program started with its folder first in LD_LIBRARY_PATH loads it in place of the library:
// every certificate operation must then fail as it does when the library cannot be used.
extern "C" __attribute__((visibility("default"))) int krel_not_the_certificate_library() {
    return 0;
}
