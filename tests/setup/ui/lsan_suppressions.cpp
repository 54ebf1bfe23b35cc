// Leaks of the system's libraries that LeakSanitizer would otherwise report
// at the end of every window test: fontconfig keeps its font cache for the
// process's life (the QApplication of these tests is never destroyed).
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
