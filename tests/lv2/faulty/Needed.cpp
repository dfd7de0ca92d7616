// The library needs-lib's plug-in library needs (see Faulty.cpp).

extern "C" __attribute__((visibility("default"))) int sonavel_test_needed()
{
    return 1;
}
