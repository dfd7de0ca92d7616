// Linked into every fuzz target: fontconfig keeps what it reads at the first
// font load for the life of the process, which a target that draws or
// measures text would otherwise stop on as a leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so"; }
