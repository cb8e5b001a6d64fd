// The sanitizer's settings for the widget lifetime test, built into the executable so that they
// hold however the test is started. Qt keeps some of its own allocations to the end of the
// process: leaks are not this test's matter.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
