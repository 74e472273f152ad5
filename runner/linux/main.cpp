// The program the user starts on Linux: it loads the application module from the `data`
// folder beside it and runs its entry point. It links nothing of Qt, so it starts fast.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string executableDir()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string path(buf, static_cast<size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string modulePath = executableDir() + "/data/app.so";
    // The module is linked for immediate binding: a function it calls that the libraries lack
    // stops it here. The libraries it brings bind their own calls on first use, as they do in
    // any program; binding them all now would hold the first frame back.
    void *module = dlopen(modulePath.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "quorvel: cannot load the application module %s: %s\n", modulePath.c_str(), dlerror());
        return 1;
    }
    using Entry = int (*)(int, char **);
    auto entry = reinterpret_cast<Entry>(dlsym(module, "quorvel_app_main"));
    if (!entry) {
        std::fprintf(stderr, "quorvel: the application module has no entry point: %s\n", dlerror());
        return 1;
    }
    // The module is never unloaded: Qt's static destructors run at process exit.
    return entry(argc, argv);
}
