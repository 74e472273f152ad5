#pragma once

// The lab profile as it may stand when a patient message goes out, for the tests of each message:
// loaded by a screen that has since closed (and so dropped), still loading, failing to load, or a
// lab without a name. `arrange` sets it up before the send, `settle` answers a load still under
// way once the send has started.

#include "core/di/app_container.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"
#include "support/fake_lab_profile_repository.h"
#include "support/test_support.h"

#include <memory>

namespace quorvel::test {

enum class ProfileWhenSending { closedScreenDroppedIt, stillLoading, failsToLoad, labWithoutName };

struct MessageLabNameCase
{
    const char *name;
    ProfileWhenSending profile;
    const char *expectedLabName;
};

inline constexpr const char *kMessageLabName = "Sunrise Diagnostics";

inline const MessageLabNameCase kMessageLabNameCases[] = {
    {"a screen watched the profile and closed", ProfileWhenSending::closedScreenDroppedIt, kMessageLabName},
    {"the profile is still loading", ProfileWhenSending::stillLoading, kMessageLabName},
    {"the profile fails to load", ProfileWhenSending::failsToLoad, "Quorvel"},
    {"the lab has no name", ProfileWhenSending::labWithoutName, "Quorvel"},
};

class MessageLabProfile
{
public:
    // Puts a scripted repository behind the container's lab profile.
    explicit MessageLabProfile(AppContainer &container)
        : m_container(container)
    {
        container.overrideWithValue<LabProfileRepository>(labProfileRepositoryProvider, repository);
    }

    static LabProfile named(const QString &name)
    {
        LabProfile profile;
        profile.labName = name;
        return profile;
    }

    void arrange(ProfileWhenSending state)
    {
        repository->next = Completion<LabProfile>();
        m_screen.reset();
        switch (state) {
        case ProfileWhenSending::closedScreenDroppedIt: {
            // What Report Settings does: watch the profile while open, and let it go on closing.
            repository->next.setValue(named(QString::fromLatin1(kMessageLabName)));
            {
                ProviderWatch<LabProfileState> screen(m_container, labProfileProvider);
                std::shared_ptr<LabProfileState> state = screen.get();
                processEventsUntil([&] { return state->value().hasValue(); });
            }
            // Gone with its last watcher, as the lab works on in other screens.
            processEventsUntil([&] { return !m_container.isBuilt(labProfileProvider); });
            break;
        }
        case ProfileWhenSending::stillLoading:
            // A screen is open and its load has not answered yet.
            m_screen = std::make_unique<ProviderWatch<LabProfileState>>(m_container, labProfileProvider);
            m_screen->get();
            break;
        case ProfileWhenSending::failsToLoad:
            repository->next.setError(std::make_exception_ptr(
                LabProfileFailure(QStringLiteral("Unable to load your lab profile right now."))));
            break;
        case ProfileWhenSending::labWithoutName:
            repository->next.setValue(named(QStringLiteral("  ")));
            break;
        }
    }

    // Whether a message sent now may still be waiting for the profile.
    static bool waitsForTheProfile(ProfileWhenSending state) { return state == ProfileWhenSending::stillLoading; }

    void settle() { repository->next.setValue(named(QString::fromLatin1(kMessageLabName))); }

    void release() { m_screen.reset(); }

    std::shared_ptr<FakeLabProfileRepository> repository = std::make_shared<FakeLabProfileRepository>();

private:
    AppContainer &m_container;
    std::unique_ptr<ProviderWatch<LabProfileState>> m_screen;
};

} // namespace quorvel::test
