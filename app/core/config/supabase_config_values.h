#pragma once

// The backend settings of the configuration file, cleaned and checked, for the backend set-up
// and the sync transport.

#include "core/utils/errors.h"

#include <QString>

namespace quorvel {

// A configuration that cannot be used; the message tells the user what to fix.
class ConfigError : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

class SupabaseConfigValues
{
public:
    // SUPABASE_URL without blanks, surrounding quotes and trailing "/". Fails when it is missing
    // or blank, is no address, or is not https (plain http only for a loopback address such as
    // a local backend): a password must never cross a network unencrypted.
    static QString url();
    // SUPABASE_PUBLISHABLE_KEY, trimmed. Fails when it is missing or blank.
    static QString publishableKey();
    // Any key's trimmed value. Fails when it is missing or blank, or when the file is not loaded.
    static QString read(const QString &key);

    // The clean-up of a raw URL value (no checks).
    static QString cleanUrl(const QString &raw);
    static bool isLoopbackHost(const QString &host);
    static QString missingMessage(const QString &key);
};

} // namespace quorvel
