// A module built against a library that the PC's copy lacks a function of: nothing defines this one.
extern "C" int quorvel_function_no_library_has();

extern "C" __attribute__((visibility("default"))) int quorvel_app_main(int, char **)
{
    return quorvel_function_no_library_has();
}
