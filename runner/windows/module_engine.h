// The engine as the application module carries it: data\app.so beside the program is loaded
// on first use and its C interface drives the view.
#pragma once

#include "engine.h"

#include <windows.h>

#include <iosfwd>
#include <string>

namespace quorvel::runner {

class ModuleEngine : public Engine
{
public:
    // Relative module paths are taken from `baseFolder`, the program's own folder.
    ModuleEngine(std::wstring baseFolder, std::ostream &errors);
    ~ModuleEngine() override = default; // the module stays loaded until the process ends

    std::unique_ptr<ViewController> createViewController(int width, int height, const EngineProject &project) override;
    unsigned monitorDpi(NativeHandle monitor) override;
    void resyncStandardStreams() override;

private:
    bool load(const std::wstring &modulePath);

    std::wstring m_baseFolder;
    std::ostream &m_errors;
    HMODULE m_module = nullptr;
};

// The folder that holds the running program.
std::wstring programFolder();

} // namespace quorvel::runner
