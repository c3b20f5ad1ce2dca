// Preloaded after ThreadSanitizer's runtime into every process of a test run under it. The runtime starts at the
// first call that it intercepts, but cannot forward a setjmp made before then: a program that is not instrumented and
// calls setjmp first, as the shell does, jumps to nothing and dies. This starts the runtime as soon as it is loaded.
void __tsan_init(void);

__attribute__((constructor)) static void start_runtime(void) { __tsan_init(); }
