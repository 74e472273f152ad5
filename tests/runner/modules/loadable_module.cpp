// A module the launcher loads: its entry point answers with a code of its own.
extern "C" __attribute__((visibility("default"))) int quorvel_app_main(int, char **)
{
    return 7;
}
