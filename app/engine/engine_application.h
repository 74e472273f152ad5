#pragma once

namespace quorvel {

// The one QApplication of a hosted run. The first view makes it from the program's arguments
// (when the process has none yet) and the last view to go ends it, after its own widgets.
class EngineApplication
{
public:
    // True when a QApplication exists afterwards; each true answer is paired with a release().
    // `argv` holds UTF-8 arguments without the program's name.
    static bool acquire(int argc, const char *const *argv);
    static void release();
};

} // namespace quorvel
