#pragma once

namespace quorvel {

// Held while the PC leaves offline mode (the switch to online mode or an offline logout), so
// that only one change of mode runs at a time and scheduled sync work stands aside. Used on the
// UI thread only: a taker checks and takes it without waiting in between.
class ModeSwitchLock
{
public:
    static inline bool held = false;

    // Takes the lock for one scope and releases it on every way out, exceptions included.
    class Scope
    {
    public:
        Scope() { held = true; }
        ~Scope() { held = false; }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
    };
};

} // namespace quorvel
