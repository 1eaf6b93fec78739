#pragma once

// Under LeakSanitizer: fontconfig keeps a few blocks of its font cache for the life of the
// process, which the leak check would report after every widget test. Only that library's
// own allocations are excused. Include this in exactly one source of a widget test program.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the sanitizer's hook
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
