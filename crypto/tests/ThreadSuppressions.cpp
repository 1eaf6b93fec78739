// The thread check's suppressions of this test program.
//
// Under ThreadSanitizer: the secure storage's tests talk to a Secret Service through libsecret,
// whose D-Bus library (GLib's GIO) runs a worker thread of its own and hands messages over with
// its own atomics, which ThreadSanitizer does not see (GLib is not built with it). Reports whose
// stacks run through GLib, GIO or libsecret are excused; races between the program's own
// threads outside them are still reported.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the sanitizer's hook
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\nrace:libgio-2.0.so\nrace:libgobject-2.0.so\nrace:libsecret-1.so\n";
}
